#pragma once
// Chat pictures on screen: a picture in its conversation (fitted into
// 260 × 200, a click opens it larger) and the enlarged picture over the
// whole window, in the modal "chat-picture", until it is closed.

#include "app/chat/pictures.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::chat {

using kestruneplayer::chat::pictures::PictureHandle;

// Makes and frees the textures of chat pictures (the window's).
struct PictureTextures {
    kestruneplayer::chat::pictures::ChatPicture::MakeTexture make;
    kestruneplayer::chat::pictures::ChatPicture::FreeTexture free;
};

// The picture of a message, under its name line: a spinner while it is
// decoded, a line when it can't be shown, else the picture, which puts
// itself into `viewer` when clicked.
void picture_in_conversation(ks_platform::gui::Ui& ui, const PictureHandle& picture,
                             PictureHandle& viewer, const PictureTextures& textures);

// The line under the enlarged picture; true when the view is to close
// ("Close", or a click on the picture above it).
bool picture_footer(ks_platform::gui::Ui& ui, bool picture_clicked);
// The right-aligned "Close"; true when clicked.
bool close_button(ks_platform::gui::Ui& ui);

// The enlarged picture while `viewer` holds one: the modal over the whole
// window, closed (the slot emptied) by its footer, a click beside it or
// Escape, and at once when the picture has no texture.
void enlarged_picture(PictureHandle& viewer, const PictureTextures& textures);

}  // namespace kestruneplayer::ui::chat
