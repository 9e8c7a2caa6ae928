/*
 * Stores a form button hint and tells the manager's listener, skipping equal text.
 */
#include "ui/KivUI/caption_hint_manager.h"

namespace kiv {

void TFormBtnHint::Write(std::string& Field, const std::string& Value) {
    if (Field == Value) return;
    Field = Value;
    if (FOwner.OnFormBtnHintChange) FOwner.OnFormBtnHintChange(&FOwner);
}

} // namespace kiv
