/*
 * Keeps one process-wide list of listeners and notifies them, in the order they joined, when the
 * root look and feel changes. A mutex guards the list, which holds plain pointers without owning
 * them, so a listener has to be removed before it is destroyed.
 */
#include "host/services/look_and_feel.h"

#include <algorithm>
#include <mutex>

namespace qx {

namespace {

struct TListeners {
  std::mutex Lock;
  std::vector<IcxLookAndFeelNotificationListener*> Items;
};

TListeners& listeners() {
  static TListeners l;
  return l;
}

}  // namespace

void TRootLookAndFeel::AddChangeListener(IcxLookAndFeelNotificationListener* AListener) {
  if (!AListener) return;
  auto& l = listeners();
  std::lock_guard lock(l.Lock);
  if (std::find(l.Items.begin(), l.Items.end(), AListener) == l.Items.end()) l.Items.push_back(AListener);
}

void TRootLookAndFeel::RemoveChangeListener(IcxLookAndFeelNotificationListener* AListener) {
  auto& l = listeners();
  std::lock_guard lock(l.Lock);
  l.Items.erase(std::remove(l.Items.begin(), l.Items.end(), AListener), l.Items.end());
}

bool TRootLookAndFeel::IsChangeListener(IcxLookAndFeelNotificationListener* AListener) {
  auto& l = listeners();
  std::lock_guard lock(l.Lock);
  return std::find(l.Items.begin(), l.Items.end(), AListener) != l.Items.end();
}

void TRootLookAndFeel::NotifyChanged() {
  std::vector<IcxLookAndFeelNotificationListener*> items;
  {
    auto& l = listeners();
    std::lock_guard lock(l.Lock);
    // Copied under the lock and called outside it, so a listener can add or remove listeners in
    // its callback without a deadlock; this takes effect from the next notice.
    items = l.Items;
  }
  for (auto* listener : items) listener->RootLookAndFeelChanged();
}

}  // namespace qx
