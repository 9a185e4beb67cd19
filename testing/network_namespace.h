#pragma once

#include "base/unique_fd.h"

namespace vela::testing {

// A fresh network namespace with loopback up, held open by a descriptor.
// Creating one needs root (CAP_SYS_ADMIN).
class NetworkNamespace {
 public:
  NetworkNamespace();  // a test failure (ADD_FAILURE) and invalid on failure
  int Descriptor() const { return fd_.Get(); }
  // A socket created inside the namespace (it stays there wherever used).
  UniqueFd Socket(int domain, int type) const;

 private:
  UniqueFd fd_;
};

}  // namespace vela::testing
