#include "platform/fault_hook.h"

#include <cstdlib>
#include <cstring>

namespace {

struct FaultHook {
  bool configured;
  unsigned long transfers;  // made so far
  unsigned long strike_at;  // 0 for none
  bool short_transfer;
  bool skip_pauses;
};

FaultHook g_hook = {false, 0, 0, false, false};

void configure_from_environment() {
  g_hook.configured = true;
  const char* setting = std::getenv("DBFSEAL_FAULT");
  if (setting == nullptr) return;
  char* rest = nullptr;
  g_hook.strike_at = std::strtoul(setting, &rest, 10);
  g_hook.short_transfer = std::strcmp(rest, ":short") == 0;
}

}  // namespace

TransferPlan plan_transfer(std::size_t count) {
  if (!g_hook.configured) configure_from_environment();
  if (++g_hook.transfers != g_hook.strike_at) return TransferPlan{count, false};
  if (g_hook.short_transfer) return TransferPlan{count / 2, false};
  return TransferPlan{0, true};
}

void set_transfer_fault(unsigned long transfer, bool short_transfer) {
  g_hook.configured = true;
  g_hook.transfers = 0;
  g_hook.strike_at = transfer;
  g_hook.short_transfer = short_transfer;
}

void set_pauses_skipped(bool skipped) { g_hook.skip_pauses = skipped; }

bool pauses_skipped() { return g_hook.skip_pauses; }
