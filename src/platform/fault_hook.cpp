#include "platform/fault_hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

enum class FaultKind { Fail, Short, Stall, Gate, Exit, Tear };

// One count of transfers and the fault to strike in it.
struct TransferFault {
  unsigned long transfers = 0;  // made so far
  unsigned long strike_at = 0;  // 0 for none
  FaultKind kind = FaultKind::Fail;
  std::size_t tear_bytes = 0;  // for Tear: bytes put down first; 0 for half
};

struct FaultHook {
  bool configured = false;
  TransferFault table;      // the table's transfers and its undo file's
  TransferFault flag;       // the flag files'
  unsigned flag_depth = 0;  // inside begin_flag_transfers
  bool skip_pauses = false;
  unsigned long allocations = 0;       // requests for memory made so far
  unsigned long allocation_fault = 0;  // the request to fail; 0 for none
};

FaultHook g_hook;

TransferFault& counting() {
  return g_hook.flag_depth > 0 ? g_hook.flag : g_hook.table;
}

constexpr unsigned kStallMilliseconds = 2000;
// The longest a gated transfer waits for its gate file, so that a test that
// never opens it cannot hang.
constexpr unsigned kGateLooks = 6000;
// 6000 looks, 10 ms apart, add up to 60 seconds of sleeping.
constexpr unsigned kGateLookMilliseconds = 10;

FaultKind kind_named(const char* name, TransferFault* fault) {
  if (std::strncmp(name, ":tear", 5) == 0) {
    if (name[5] == ':') fault->tear_bytes = std::strtoul(name + 6, nullptr, 10);
    return FaultKind::Tear;
  }
  if (std::strcmp(name, ":short") == 0) return FaultKind::Short;
  if (std::strcmp(name, ":stall") == 0) return FaultKind::Stall;
  if (std::strcmp(name, ":gate") == 0) return FaultKind::Gate;
  if (std::strcmp(name, ":exit") == 0) return FaultKind::Exit;
  return FaultKind::Fail;
}

void configure_from_environment() {
  g_hook.configured = true;
  const char* allocation = std::getenv("DBFSEAL_ALLOCATION_FAULT");
  if (allocation != nullptr) {
    g_hook.allocation_fault = std::strtoul(allocation, nullptr, 10);
  }
  const char* names[] = {"DBFSEAL_FAULT", "DBFSEAL_FLAG_FAULT"};
  TransferFault* faults[] = {&g_hook.table, &g_hook.flag};
  for (int i = 0; i < 2; ++i) {
    const char* setting = std::getenv(names[i]);
    if (setting == nullptr) continue;
    char* rest = nullptr;
    faults[i]->strike_at = std::strtoul(setting, &rest, 10);
    faults[i]->kind = kind_named(rest, faults[i]);
  }
}

// Says that the process waits at `gate`, by the empty file GATE.PID, and
// waits until the file `gate` exists (a minute at most). Nothing where no
// gate is named.
void wait_at_gate(const char* gate) {
  if (gate == nullptr) return;
  const std::size_t length = std::strlen(gate);
  char* waiting = static_cast<char*>(std::malloc(length + 24));
  if (waiting != nullptr) {
    static_cast<void>(
        std::snprintf(waiting, length + 24, "%s.%lu", gate, process_number()));
    static_cast<void>(create_exclusive(waiting));
    std::free(waiting);
  }
  for (unsigned look = 0;
       look < kGateLooks && presence_at(gate) != Presence::Present; ++look) {
    sleep_milliseconds(kGateLookMilliseconds);
  }
}

// Counts one more transfer and returns the fault to strike at it, after
// making a stall or an exit happen; None when it goes through.
enum class Strike { None, Fail, Short, Tear };

Strike strike_at_next_transfer() {
  if (!g_hook.configured) configure_from_environment();
  TransferFault& fault = counting();
  if (++fault.transfers != fault.strike_at) return Strike::None;
  switch (fault.kind) {
    case FaultKind::Short:
      return Strike::Short;
    case FaultKind::Stall:
      sleep_milliseconds(kStallMilliseconds);
      return Strike::None;
    case FaultKind::Gate:
      wait_at_gate(std::getenv("DBFSEAL_FAULT_GATE"));
      return Strike::None;
    case FaultKind::Exit:
      exit_process(kFaultExitStatus);
    case FaultKind::Tear:
      return Strike::Tear;
    case FaultKind::Fail:
      break;
  }
  return Strike::Fail;
}

}  // namespace

TransferPlan plan_transfer(std::size_t count) {
  switch (strike_at_next_transfer()) {
    case Strike::None:
      return TransferPlan{count, false, false};
    case Strike::Short:
      return TransferPlan{count / 2, false, false};
    case Strike::Tear: {
      const std::size_t tear = counting().tear_bytes;
      const std::size_t put = tear == 0      ? count / 2
                              : tear < count ? tear
                                             : count;
      return TransferPlan{put, false, true};
    }
    case Strike::Fail:
      break;
  }
  return TransferPlan{0, true, false};
}

// A close has no bytes to cut, so Fail, Short and Tear all give true; a stall or gate only delays
// it and gives false.
bool close_faulted() { return strike_at_next_transfer() != Strike::None; }

void transfer_torn() { exit_process(kFaultExitStatus); }

bool allocation_faulted() {
  if (!g_hook.configured) configure_from_environment();
  return ++g_hook.allocations == g_hook.allocation_fault;
}

void set_transfer_fault(unsigned long transfer, bool short_transfer) {
  g_hook.configured = true;
  g_hook.table = TransferFault{};
  g_hook.table.strike_at = transfer;
  g_hook.table.kind = short_transfer ? FaultKind::Short : FaultKind::Fail;
}

void begin_flag_transfers() { ++g_hook.flag_depth; }

void end_flag_transfers() {
  if (g_hook.flag_depth > 0) --g_hook.flag_depth;
}

void set_pauses_skipped(bool skipped) { g_hook.skip_pauses = skipped; }

bool pauses_skipped() { return g_hook.skip_pauses; }

void wait_at_held_gate() {
  static bool waited = false;
  if (waited) return;
  waited = true;
  wait_at_gate(std::getenv("DBFSEAL_FAULT_HELD_GATE"));
}

bool test_switch_on(TestSwitch which) {
  const char* setting = std::getenv("DBFSEAL_TEST");
  if (setting == nullptr) return false;
  const char* word = which == TestSwitch::NoNotification ? "no-notify"
                     : which == TestSwitch::ExistsOnly   ? "exists-only"
                                                         : "held-move";
  const std::size_t length = std::strlen(word);
  for (const char* at = std::strstr(setting, word); at != nullptr;
       at = std::strstr(at + 1, word)) {
    const bool starts = at == setting || at[-1] == ',';
    const bool ends = at[length] == '\0' || at[length] == ',';
    if (starts && ends) return true;
  }
  return false;
}
