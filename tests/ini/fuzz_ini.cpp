// Parses arbitrary bytes, looks keys up, writes the document back and reads
// it again: the second reading must give the same sections, keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ini/ini.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veyrune;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  IniDocument doc = IniDocument::Parse(text);

  IniWriter writer;
  try {
    for (size_t k = 0; k < doc.SectionCount(); ++k) {
      IniSection section = doc.Section(k);
      Check(doc.FindSection(section.name()).has_value());
      Check(*doc.FindSection(section.name()) <= k);
      writer.Section(section.name());
      for (const IniEntry& entry : section.entries()) {
        const IniEntry* found = section.Find(entry.key);
        Check(found != nullptr && IniNamesEqual(found->key, entry.key));
        Check(found <= &entry);
        (void)section.ReadInteger(entry.key, 0);
        writer.WriteString(entry.key, entry.Value());
      }
    }
  } catch (const IniNameError&) {
    // A name holding a lone CR reads, but cannot be written back as it is.
    return 0;
  }

  IniDocument again = IniDocument::Parse(writer.text());
  Check(again.SectionCount() == doc.SectionCount());
  for (size_t k = 0; k < doc.SectionCount(); ++k) {
    IniSection a = doc.Section(k);
    IniSection b = again.Section(k);
    Check(a.name() == b.name());
    Check(a.KeyCount() == b.KeyCount());
    for (size_t i = 0; i < a.KeyCount(); ++i) {
      Check(a.Entry(i).key == b.Entry(i).key);
      Check(a.Entry(i).Value() == b.Entry(i).Value());
    }
  }
  return 0;
}
