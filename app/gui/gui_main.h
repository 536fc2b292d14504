// Entry point of the window program; main() calls it unless the first
// argument is a batch option.
#pragma once

int CorvaneGuiMain(int argc, char** argv);
