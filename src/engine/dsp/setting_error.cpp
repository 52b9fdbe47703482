/*
 * Words the refusal of a setting for the user, with both sentence and setting name translated.
 */
#include "engine/dsp/setting_error.hpp"

#include "core/text.hpp"

namespace ks_engine::dsp {

std::string SettingError::display() const {
    return ks_core::text::tr("{setting} is not a usable number.",
                             {{"setting", ks_core::text::translate(setting)}});
}

}  // namespace ks_engine::dsp
