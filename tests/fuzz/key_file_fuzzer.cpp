// The device's key-file parser on any text: it either gives keys whose every
// field is in range, or an error naming a line, never both and never a crash.
#include "KeyFile.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace olvane::device;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const olvane::Result<KeyList> result = parseKeyFile(text);
    if (!result) {
        if (result.text().rfind("line ", 0) != 0)
            std::abort();
        return 0;
    }
    for (const SharedKey &key : *result)
        if (!key || key->name.empty() || key->name.size() > 64 || key->lines > 0xFFFF ||
            key->channels > 0xF ||
            (key->sessions && (*key->sessions < 1 || *key->sessions > 1000)) ||
            findKey(*result, key->name) != key)
            std::abort();
    return 0;
}
