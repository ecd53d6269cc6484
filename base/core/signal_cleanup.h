// What a process undoes when SIGINT, SIGTERM, SIGHUP or SIGXFSZ ends it: the files it is writing
// are removed, and the children it is waiting for are ended first, so that none of them lives on
// to write a file after it. A handler is installed, at the first registration, for each of these
// signals still at its default disposition (a signal that the program ignores or handles itself
// is left alone); it does the clean-up and raises the signal again with its default action.
//
// A signal handler can reach only process-wide state, so the registrations live in static tables
// of fixed slots; a full table, or a path that does not fit, only loses the clean-up.
#pragma once

#include <sys/types.h>

#include <string>

namespace yarvel {

/// Has `path` removed if a signal ends the process; returns the registration's slot, or -1.
int signal_cleanup_add_file(const std::string& path);
/// Withdraws the file registration in `slot` (-1 is none) and sets `slot` to -1.
void signal_cleanup_drop_file(int& slot);

/// Has child `pid` ended (SIGTERM, and SIGKILL when it is still there a second later) and reaped
/// if a signal ends the process; returns the registration's slot, or -1. May be called with
/// signals blocked, between the start of a child and the unblocking, so that no signal finds the
/// child unregistered.
int signal_cleanup_add_child(pid_t pid);
/// Withdraws the child registration in `slot` (-1 is none) and sets `slot` to -1.
void signal_cleanup_drop_child(int& slot);

}  // namespace yarvel
