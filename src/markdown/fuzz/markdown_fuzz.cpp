// libFuzzer entry: any byte string must convert without a crash, a sanitizer
// report or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markdown/VuzerireVar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    VuzerireVar::ToHTML(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
