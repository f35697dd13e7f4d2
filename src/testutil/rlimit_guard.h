// Sets a resource limit of the process for one scope and restores the limit
// before at its end, also when an assertion leaves the scope early.
#pragma once
#include <sys/resource.h>

namespace kmard::test {

class RlimitGuard {
 public:
  // Lowers the soft limit of resource to soft; ok() tells whether it was set.
  RlimitGuard(int resource, rlim_t soft) : resource_(resource) {
    saved_ok_ = getrlimit(resource_, &saved_) == 0;
    rlimit limit = saved_;
    limit.rlim_cur = soft;
    set_ = saved_ok_ && setrlimit(resource_, &limit) == 0;
  }
  ~RlimitGuard() {
    if (saved_ok_) setrlimit(resource_, &saved_);
  }
  RlimitGuard(const RlimitGuard&) = delete;
  RlimitGuard& operator=(const RlimitGuard&) = delete;
  bool ok() const { return set_; }

 private:
  int resource_;
  rlimit saved_{};
  bool saved_ok_ = false;
  bool set_ = false;
};

}  // namespace kmard::test
