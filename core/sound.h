// The core library's two embedded sounds ("WAV_Zip", "WAV_END") and their
// playback without blocking through the desktop's player (pw-play, paplay
// or aplay, whichever exists first); silent when there is none.
#pragma once

// Plays at once, whatever the settings say; unknown names play nothing.
void WY_PlayEmbeddedSound(const char* name);
// Replaces playback (tests and the GUI observe sounds through it); null
// restores the desktop player.
using WYSoundHook = void (*)(const char* name);
void WY_SetSoundHook(WYSoundHook hook);
