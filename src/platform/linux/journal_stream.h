#pragma once

namespace norva {

// Whether standard error is connected to the journal: systemd names the
// stream it gave the process in JOURNAL_STREAM ("device:inode").
bool stderrIsJournal();

}  // namespace norva
