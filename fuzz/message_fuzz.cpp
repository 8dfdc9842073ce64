// Any line as the server or the client reads it: the message parser, the
// image path reader on its arguments, and writing the message back out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/trax/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    trax::wire::Message message;
    if (!trax::wire::parse_message(line, message))
        return 0;
    for (const std::string& arg : message.args) {
        trax::Image image;
        trax::wire::parse_image(arg, image);
    }
    (void)message.properties.get("trax.version", 0);
    (void)message.properties.get("trax.reason", std::string());
    // What is written back must read back as a message of the same name.
    trax::wire::Message again;
    const std::string text = trax::wire::format_message(message.name, message.args, message.properties);
    if (!trax::wire::parse_message(text.substr(0, text.size() - 1), again) || again.name != message.name)
        __builtin_trap();
    return 0;
}
