// The fault hook of the test builds: makes one chosen transfer on the table
// file fail or come up short (the close of a file counts as a transfer, and
// either fault makes it report a failure after closing), and can skip pauses,
// so that tests can walk a fault over every read and write of a run. Transfers
// are counted from 1 in the order a run makes them. In the shipped program the
// hook is compiled out and every transfer goes through whole.
//
// A test build reads DBFSEAL_FAULT from the environment at its first
// transfer: "N:fail" or "N:short"; "N:stall" waits two seconds before
// transfer N and then makes it, so that a test can act in the middle of a
// run; "N:gate" waits before transfer N until the file named by
// DBFSEAL_FAULT_GATE exists (a minute at most), so that a test holds a run
// there for as long as it needs (it first creates the empty file named
// DBFSEAL_FAULT_GATE.PID, PID its process number in decimal, so that the
// test knows that it waits and which process it is); "N:exit" ends the
// process before transfer N, as a kill would, with status kFaultExitStatus
// and nothing given back;
// "N:tear" makes half of transfer N ("N:tear:K" its first K bytes) and then
// ends the process so, as a kill in the middle of a write would.
#pragma once

#include <cstddef>

// Switches of the test build, named in DBFSEAL_TEST (words separated by
// commas): "no-notify" makes a waiting run poll as where a folder cannot be
// watched; "exists-only" restores the former lock rule, under which only a
// creation that failed with "exists" was looked into and any other failure
// went on without the lock (the share tests show that it fails);
// "held-move" makes every move of a file made whole before it is named (the
// journal's, on Windows) meet a sharing violation, as where another program
// holds the file.
enum class TestSwitch { NoNotification, ExistsOnly, HeldMove };

// The transfers on flag files (a flag file's record, the journal a record
// carries, the takeover files) are counted apart from the table's and its
// undo file's, from 1 in the order a run makes them, and DBFSEAL_FLAG_FAULT
// strikes them as DBFSEAL_FAULT does the others; so the numbers of a run's
// table transfers stay what they are whether its lock keeps a record or
// not. The lock and the journal's writer say where flag transfers begin
// and end. Real functions in every build (no-ops in the shipped one), since
// the rooms above the platform layer are built once.
void begin_flag_transfers();
void end_flag_transfers();

// What the next transfer of `count` bytes is to do.
struct TransferPlan {
  std::size_t count;  // bytes to transfer; fewer than asked for a short one
  bool fail;          // fail at once, transferring nothing
  bool end_after;     // end the process (transfer_torn) once they are made
};

#if defined(DBFSEAL_FAULT_HOOK)

constexpr int kFaultExitStatus = 99;

TransferPlan plan_transfer(std::size_t count);

// Counts the close of a file as a transfer; true when it is to report a
// failure.
bool close_faulted();

// Ends the process after a torn transfer, as a kill would.
[[noreturn]] void transfer_torn();

// Counts a request for memory (allocate_memory, and the system's own
// resources that stand for memory: a folder watch); true when it is to
// fail. DBFSEAL_ALLOCATION_FAULT=N fails the Nth request of the run,
// counted from 1.
bool allocation_faulted();

bool test_switch_on(TestSwitch which);

// Called where the platform layer is about to try again an operation on a
// file that another program holds (Windows: a sharing violation). At the
// first such call of the process, where DBFSEAL_FAULT_HELD_GATE names a
// file, it waits until that file exists (a minute at most), announced as a
// gated transfer is (DBFSEAL_FAULT_HELD_GATE.PID); so a test lets the holder
// go while the run tries again, and knows that it did.
void wait_at_held_gate();

// For in-process tests: the fault to strike at transfer `transfer` (0 for
// none), counting from the next transfer on.
void set_transfer_fault(unsigned long transfer, bool short_transfer);

// For in-process tests: whether pauses return at once.
void set_pauses_skipped(bool skipped);
bool pauses_skipped();

#else

inline TransferPlan plan_transfer(std::size_t count) {
  return TransferPlan{count, false, false};
}

inline void transfer_torn() {}

inline bool close_faulted() { return false; }

inline bool allocation_faulted() { return false; }

inline bool pauses_skipped() { return false; }

inline bool test_switch_on(TestSwitch) { return false; }

inline void wait_at_held_gate() {}

#endif
