// The dialogs that take photos or their files away: free up this computer's space (after asking
// the server which devices hold the original), remove from the library, delete with every file.
// Their texts and request sequences are pure functions; the dialogs run on the UI thread, and the
// holder check ticks on the window clock (zq::ui::clock), which tests replace.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "pages/dialogs.h"
#include "rows/query_rows.h"

class QWidget;

namespace zq::ui {
class TextBlock;
class Timer;
} // namespace zq::ui

namespace quorin {

struct PageContext;

// What the free-space dialog says: its text, its button and whether the button may be pressed.
struct FreeSpaceText {
    QString text, primary;
    bool enabled = false;
    bool operator==(const FreeSpaceText&) const = default;
};
FreeSpaceText freeSpaceWaiting();
FreeSpaceText freeSpaceCouldNotCheck();
// The answer of a check that succeeded, from the holders and this computer's files.
FreeSpaceText freeSpaceAnswered(const std::vector<PhotoFileRow>& files, const std::vector<PhotoHolderRow>& holders);
// "A", "A and B", "A, B and C".
QString joinedNames(const std::vector<std::string>& names);

// One tick of the holder check: no decision yet (wait), answered, or the could-not-check outcome.
enum class HolderStep { Wait, Answered, CouldNotCheck };
inline constexpr std::chrono::milliseconds HOLDER_FIRST_LIMIT{1500};
inline constexpr std::chrono::milliseconds HOLDER_ASKED_LIMIT{10000};
HolderStep holderStep(const std::optional<PhotoHolderCheckRow>& latest, const std::string& markerAtOpen,
                      std::chrono::milliseconds elapsed);

// The delete dialog's title and button for n photos.
QString deleteTitle(size_t n);
QString deleteAction(size_t n);
// A sentence for the files left in the photographer's own folder, which stay; empty without any.
QString leftInPlaceNote(const std::vector<PhotoFileRow>& files);

// Sends, for each photo in order: free its files, delete its files, remove it.
void sendDeletePhotos(const std::vector<std::string>& ids);

class PhotoDialogs {
public:
    PhotoDialogs(PageContext& context, QWidget* window);
    ~PhotoDialogs();

    void confirmFreeSpace(const std::string& id);
    void confirmRemove(const std::string& id);
    // The ids to delete are read again when the photographer confirms, when `atConfirm` is given
    // (the Cull card: the photos marked then, not when the card was built).
    void confirmDelete(std::vector<std::string> ids, std::function<std::vector<std::string>()> atConfirm = {});

    // The dialog open now, if it is one of these.
    Dialog* open() const { return m_open; }

private:
    std::vector<PhotoFileRow> files(const std::string& id) const;

    PageContext& m_context;
    QPointer<QWidget> m_window;
    QPointer<Dialog> m_open;
};

} // namespace quorin
