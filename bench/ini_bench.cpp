/*
 * Benchmarks the INI document layer on a generated device list: parsing, compact serialization,
 * lookup by name, typed setters and getters, encoding detection and a legacy code-page round trip.
 * DeviceListText builds the shared input. BM_ParseText parses inside its timed loop; the others
 * that use a parsed document parse it once beforehand.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "ini/IniEncoding.h"
#include "ini/IniFileManager.h"
#include "platform/TextCodec.h"
#include "platform/Utf.h"

namespace {

// A document of the window's size: `sections` device records of six keys each.
std::u16string DeviceListText(int sections) {
  // The text opens with a comment line and uses CRLF line endings throughout.
  std::u16string text = u"; devices\r\n";
  for (int i = 0; i < sections; ++i) {
    const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
    text += u"\r\n[192.168.1." + n + u":30001]\r\nFamily=4\r\nRecvTime=1700000000123\r\nid=NAS-" + n +
            u"\r\nipv4[0]=192.168.1." + n + u"\r\nipv6[0]=fe80::211:32ff:fe01:" + n +
            u"\r\nname=\u529e\u516c\u5ba4\r\n";
  }
  return text;
}

void BM_ParseText(benchmark::State& state) {
  const std::u16string text = DeviceListText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A fresh document each pass, so every parse starts from empty.
    IniFileManager doc;
    benchmark::DoNotOptimize(doc.ParseText(text, 0));
  }
  // Throughput counts UTF-16 units at two bytes each.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_ParseText)->Arg(1)->Arg(50);

void BM_GetCompactText(benchmark::State& state) {
  IniFileManager doc;
  doc.ParseText(DeviceListText(static_cast<int>(state.range(0))), 0);
  // The document is parsed once, so only the serialization is timed.
  for (auto _ : state) benchmark::DoNotOptimize(doc.GetCompactText());
}
BENCHMARK(BM_GetCompactText)->Arg(1)->Arg(50);

// The lookup a typed getter makes: the last section and its last key, by name.
void BM_GetStringLastSection(benchmark::State& state) {
  IniFileManager doc;
  doc.ParseText(DeviceListText(50), 0);
  // With 50 sections numbered 0 to 49, this names the last section.
  for (auto _ : state) benchmark::DoNotOptimize(doc.GetString(u"192.168.1.49:30001", u"name", nullptr));
}
BENCHMARK(BM_GetStringLastSection);

// Every typed setter and getter once, on keys of the window's document size: the
// formatting, the lookup and the conversion of each value type.
void BM_TypedValues(benchmark::State& state) {
  IniFileManager doc;
  doc.ParseText(DeviceListText(50), 0);
  const char16_t* section = u"192.168.1.49:30001";
  for (auto _ : state) {
    // Each pass writes the same nine keys; summing the integer getters and passing the sum to
    // DoNotOptimize keeps the reads from being discarded.
    doc.SetInt(section, u"i", -123456);
    doc.SetUInt(section, u"u", 4000000000u);
    doc.SetHexInt(section, u"hi", -1);
    doc.SetHexUInt(section, u"hu", 0xBEEFu);
    doc.SetInt64(section, u"i64", -1700000000123);
    doc.SetUInt64(section, u"u64", 18000000000000000000u);
    doc.SetHexInt64(section, u"hi64", -2);
    doc.SetHexUInt64(section, u"hu64", 0xFEEDFACECAFEu);
    doc.SetDouble(section, u"d", 0.5);
    int64_t sum = doc.GetInt(section, u"i", 0) + doc.GetUInt(section, u"u", 0) + doc.GetHexInt(section, u"hi", 0) +
                  doc.GetHexUInt(section, u"hu", 0) + doc.GetInt64(section, u"i64", 0) +
                  static_cast<int64_t>(doc.GetUInt64(section, u"u64", 0)) + doc.GetHexInt64(section, u"hi64", 0) +
                  static_cast<int64_t>(doc.GetHexUInt64(section, u"hu64", 0));
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(doc.GetDouble(section, u"d", 0));
  }
}
BENCHMARK(BM_TypedValues);

void BM_DetectTextEncoding(benchmark::State& state) {
  // Detection is fed the UTF-8 bytes of the document.
  const std::string bytes = platform::Utf16ToUtf8(DeviceListText(50));
  for (auto _ : state)
    benchmark::DoNotOptimize(DetectTextEncoding(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DetectTextEncoding);

void BM_LegacyRoundTrip(benchmark::State& state) {
  const std::u16string text = DeviceListText(50);
  std::string encoded;
  // Declared outside the loop so every pass writes into the same two strings.
  std::u16string decoded;
  for (auto _ : state) {
    platform::Utf16ToLegacy(text, encoded);
    platform::LegacyToUtf16(encoded, decoded);
    benchmark::DoNotOptimize(decoded.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_LegacyRoundTrip);

}  // namespace
