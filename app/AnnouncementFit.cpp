/*
 * Builds the record text a finder would make from a datagram, using each family's longest sender
 * text and the longest receive time, and judges the fit by the larger UTF-16 size and the raw byte
 * count.
 */
#include "app/AnnouncementFit.h"

#include <cstdint>
#include <limits>
#include <string>

#include "app/DeviceRecord.h"

size_t WorstRecordUnits(std::string_view datagram) {
  const std::u16string text = Utf8ToWide(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
  // The most digits "RecvTime" can take.
  const int64_t longestTime = std::numeric_limits<int64_t>::min();
  const size_t v4 = BuildDeviceRecordText(text, true, kLongestSenderV4, longestTime).size();
  const size_t v6 = BuildDeviceRecordText(text, false, kLongestSenderV6, longestTime).size();
  return v4 > v6 ? v4 : v6;
}

bool AnnouncementFits(std::string_view datagram) {
  return datagram.size() <= announcement::kPayloadSize && WorstRecordUnits(datagram) <= kMaxRecordUnits;
}
