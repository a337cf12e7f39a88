// NamingLogError: what the naming store raises when it cannot be opened or
// created, or its log is damaged.
#ifndef KORVO_SERVICES_NAMING_LOG_ERROR_H
#define KORVO_SERVICES_NAMING_LOG_ERROR_H

#include <stdexcept>

namespace korvo_naming {

// Raised when a store cannot be opened or created; what() is the message for
// the operator.
class NamingLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_LOG_ERROR_H
