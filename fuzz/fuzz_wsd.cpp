// WS-Discovery datagrams and metadata replies from the bytes: the message reader, the
// computer reader and the XAddr check, with what each promises of its output checked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/sources/WsdMessage.h"
#include "fuzz/FuzzSupport.h"

// Both readers get the same bytes independently; each one's output is checked only when it reports
// success, against the limits its header exports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  sources::WsdMessage message;
  if (sources::ParseWsdMessage(bytes, message)) {
    FUZZ_CHECK(message.endpoints.size() <= sources::kWsdMaxEndpoints);
    FUZZ_CHECK(message.messageId.size() <= sources::kWsdMaxFieldBytes);
    for (const sources::WsdEndpoint& e : message.endpoints) {
      FUZZ_CHECK(e.address.size() <= sources::kWsdMaxFieldBytes);
      FUZZ_CHECK(e.xaddrs.size() <= sources::kWsdMaxXAddrs);
      sources::ResolvedAddress v4;
      // A fixed IPv4 sender, so every URL the XAddr check builds for the IPv4 family must begin
      // with that host and a colon; rfind at position 0 is a prefix test.
      v4.bytes[0] = 192, v4.bytes[1] = 0, v4.bytes[2] = 2, v4.bytes[3] = 7;
      for (const std::string& x : e.xaddrs) {
        std::string url;
        if (sources::WsdMetadataUrl(x, sources::HostFamily::kV4, v4, url)) {
          FUZZ_CHECK(url.rfind("http://192.0.2.7:", 0) == 0);
        }
      }
    }
  }
  sources::WsdComputer computer;
  if (sources::ParseWsdComputer(bytes, computer)) {
    // An accepted computer reply always names the computer, within the name limit.
    FUZZ_CHECK(!computer.name.empty() && computer.name.size() <= sources::kWsdMaxNameBytes);
    FUZZ_CHECK(computer.workgroup.size() <= sources::kWsdMaxNameBytes);
  }
  return 0;
}
