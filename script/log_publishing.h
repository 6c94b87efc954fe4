// Log publication, once per frame on the simulation thread: every pending
// log entry is shown to the runtime (new_log_entry(level, ticks, subsystem,
// message)) before the logging module's writer job takes the list.
#pragma once

// Does nothing before logging starts or when nothing is pending. Without an
// interpreter or runtime the entries go to the writer only. An exception in
// the runtime's method is reported and costs only that entry.
void log_publish();
