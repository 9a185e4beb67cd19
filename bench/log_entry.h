#pragma once

#include <string>

// The failure entry that the log benchmarks append: as long as a real one
// (the guard's text for a panel that cannot be reached), with a tag that
// tells the entries apart.
namespace vela::bench {

inline std::string FailureEntry(int thread, long sequence) {
  return "Unable to load WSDL File/Location: "
         "http://127.0.0.1:8081/webservice/soap/smsService.php?wsdl>0.  Error "
         "[Couldn't connect to server - URL:http://127.0.0.1:8081/webservice/"
         "soap/smsService.php?wsdl>0 - SOAPAction:] t" +
         std::to_string(thread) + "-" + std::to_string(sequence) + " 0";
}

}  // namespace vela::bench
