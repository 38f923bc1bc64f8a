// The resync confirmation (UI thread).
#include "pages/account_actions.h"

#include "api/request_builders.h"
#include "pages/dialogs.h"
#include "ui/text.h"

namespace quorin {

bool askResync(QWidget* window, std::function<uint64_t()> send)
{
    // When no test hands in a sender, the core's resync request is sent.
    if (!send)
        send = [] { return zq::sendResync(); };
    auto* content = new zq::ui::TextBlock(
        QStringLiteral("Everything on this computer goes up again. The server keeps what it already has, so nothing "
                       "is duplicated - the cost is the upload."));
    content->setWrapping(zq::ui::TextWrapping::Wrap);
    // The callback takes ownership of `send` and calls it only on confirmation. Its returned
    // request id is dropped.
    const Dialog* dialog = showConfirmation(window, QStringLiteral("Re-push this library to the server?"), content,
                                            QStringLiteral("Resync"), [send = std::move(send)](bool confirmed) {
                                                // The request id is not kept: the Transfers page shows
                                                // the uploads as they happen.
                                                if (confirmed)
                                                    send();
                                            });
    // A null dialog means nothing was shown and no dialog holds `content`. It is deleted here and
    // false is returned.
    if (dialog == nullptr) {
        delete content;
        return false;
    }
    return true;
}

} // namespace quorin
