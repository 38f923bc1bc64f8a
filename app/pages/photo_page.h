// The photo page: the photo opened from a list, stepping through that list past photos that left
// the library, its verdict keys, its side pane and the automatic ask for its viewing copy. The
// rules and builders it paints with are photo_pane.h's. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pages/page.h"
#include "pages/photo_dialogs.h"

class QObject;

namespace zq::ui {
class Timer;
}

namespace quorin {

// Whether the photo page's armed ask for the viewing copy is sent: the timer was armed for the
// photo still open, the settings page does not cover it, the stage does not already show the
// viewing copy, the photographer asked for viewing copies always, and it was not asked yet.
struct AutoAsk {
    std::string armedFor;
    std::string openPhoto;
    bool settingsShown = false;
    bool showsDisplay = false;
    bool always = false;
    bool alreadyAsked = false;
};
bool autoAskWanted(const AutoAsk& ask);

class DisplayStripView;

class PhotoPage : public Page {
public:
    PhotoPage(PageContext& context, QObject* timerParent);
    ~PhotoPage() override;

    void show() override;
    bool keyDown(const KeyDecision& decision) override;
    void tick() override;
    void themeChanged() override;
    // The pane and the header's buttons are built again only when their keys change.
    FrameKeep keeps() const override { return {.pane = true, .headerActions = true}; }

    void openPhoto(const std::string& id, std::vector<std::string> list);
    void closePhoto();
    void stepPhoto(int step);
    bool isOpen() const { return !m_id.empty(); }
    const std::string& openId() const { return m_id; }

    // Arms the ask for the open photo's viewing copy; autoAskDisplay runs when the timer fires.
    void armAutoAsk();
    void setAlwaysDisplay(bool on) { m_alwaysDisplay = on; }
    void autoAskDisplay();
    // The viewing-copy strip: collapsed while no photo is open or the stage shows the copy.
    void paintDisplayStrip();
    DisplayStripView& strip() const { return *m_strip; }
    void stop();

    const std::string& headerKey() const { return m_headerKey; }
    const std::string& paneKey() const { return m_paneKey; }
    // Side panes built since the page was made: a repaint after a new rating builds none.
    int panesBuilt() const { return m_panesBuilt; }
    PhotoDialogs& dialogs() { return m_dialogs; }

private:
    bool exists(const std::string& id) const;

    PageContext& m_context;
    PhotoDialogs m_dialogs;
    std::string m_headerKey, m_paneKey;
    bool m_focusTag = false;
    int m_panesBuilt = 0;
    std::string m_id;
    std::vector<std::string> m_list;
    std::string m_autoAskId;
    bool m_alwaysDisplay = false;
    zq::ui::Timer* m_autoAskTimer = nullptr;
    std::unique_ptr<DisplayStripView> m_strip;
};

} // namespace quorin
