#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vela::service {

// What registering a service records.
struct ServiceRegistration {
  std::string name;
  std::string display_name;
  std::string executable_path;
};

// The service manager's registry of services. Failures throw SystemError
// (or another vela::Exception) with the message the failure report shows.
// Used from one thread.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Registers the service for automatic start; EEXIST when it is registered
  // already. Leaves nothing behind when it fails.
  virtual void CreateService(const ServiceRegistration& registration) = 0;
  // Removes the registration of NAME without stopping anything; ENOENT when
  // it is not registered.
  virtual void DeleteService(std::string_view name) = 0;
};

// The systemd unit directory UNIT_DIR: a service is the unit
// "<name>.service" and its link in multi-user.target.wants/. Registering
// also creates the Log folder beside the executable, which the unit mounts
// read-write (an existing file of that name is left to the service). Throws
// SystemError when the directory is missing or cannot be written.
std::unique_ptr<ServiceManager> OpenUnitDirectory(const std::string& unit_dir);

}  // namespace vela::service
