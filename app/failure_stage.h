#pragma once

#include <exception>

#include "metrics/service_metrics.h"

namespace vela::app {

// Where the failure ERROR of a handler call happened, from its type and,
// for an HTTP failure, its kind; never from its text. A failure of no known
// kind (or none) is metrics::Stage::kOther. Any thread.
metrics::Stage FailureStage(const std::exception_ptr& error);

}  // namespace vela::app
