/*
 * Walks the noted folders from the last noted back to the first, narrowing permission bits only
 * when some are stored, setting every time, then forgets them.
 */
#include "core/folder_stamps.h"

#include <sys/stat.h>

#include "core/beneath.h"

void CWYFolderStamps::Apply(CWYBeneath& out) {
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
        if (it->mode & 0777) (void)out.LimitFolderMode(it->rel, static_cast<mode_t>(it->mode & 0777));
        (void)out.SetTime(it->rel, it->mtime);
    }
    m_folders.clear();
}
