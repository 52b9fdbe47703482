#pragma once
// The file name a MIDI template is kept under in the templates folder.

#include <string>
#include <string_view>

namespace kestruneplayer {

// The file name of a MIDI template called `name`: control characters and
// \ / : * ? " < > | become "_", white space and then dots are taken off both
// ends, an empty result becomes "template", and ".ksmidi" is appended.
std::string sanitize_file_name(std::string_view name);

}  // namespace kestruneplayer
