// The Account page (UI thread).
#include "pages/account_page.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>

#include "api/request_builders.h"
#include "base/thread_owner.h"
#include "kit/buttons.h"
#include "kit/details.h"
#include "kit/figures.h"
#include "kit/sections.h"
#include "kit/shell_open.h"
#include "pages/dialogs.h"
#include "pages/page_frame.h"
#include "shell/core_host.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {
namespace {

using namespace zq::ui;

// tick() asks the context for a refresh on every 15th tick.
constexpr int ACCOUNT_REFRESH_TICKS = 15;
constexpr double TILE_WIDTH = 188;
// Three 188-pixel columns with 8-pixel spacing make a 580-pixel grid. The five signed-in tiles
// fill one row of three and one of two.
constexpr int TILE_COLUMNS = 3;

// Caution and Critical get their system brushes. Secondary, and any value outside the switch, fall
// through to the secondary text brush.
const char* toneBrush(PairingTone tone)
{
    switch (tone) {
    case PairingTone::Caution:
        return "SystemFillColorCautionBrush";
    case PairingTone::Critical:
        return "SystemFillColorCriticalBrush";
    case PairingTone::Secondary:
        break;
    }
    return "TextFillColorSecondaryBrush";
}

// A null brush keeps the style's colour. Passing wrap = false leaves wrapping unset, as the
// one-line table cells need.
TextBlock* styledText(const QString& text, const char* style, const char* brush = nullptr, bool wrap = true)
{
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle(style));
    if (brush != nullptr)
        block->setForeground(themeBrush(brush));
    if (wrap)
        block->setWrapping(TextWrapping::Wrap);
    return block;
}

// A maxWidth of 0 leaves the width uncapped. A capped panel is also aligned left.
StackPanel* stack(double spacing, const Thickness& margin, double maxWidth = 0)
{
    auto* panel = new StackPanel();
    panel->setSpacing(spacing);
    panel->setMargin(margin);
    if (maxWidth > 0) {
        panel->setMaxWidth(maxWidth);
        panel->setHorizontalAlignment(HAlign::Left);
    }
    return panel;
}

// The same spacing applies to the header row and every device row, since each row's grid comes
// from deviceTableRow().
constexpr double DEVICE_COLUMN_SPACING = 12;

// Each column as wide as its title and its usual words; the name and the cameras, free texts,
// share the rest. In a window too narrow for all of that, when it was paired, then the platform,
// leave the table rather than cut the texts of the others.
Grid* deviceTableRow()
{
    // The static list is measured once, on the first call. Every grid gets the same columns, so
    // the header and device rows line up column for column.
    static const std::vector<GridLength> columns = [] {
        const auto widest = [](std::initializer_list<const char*> titles, std::initializer_list<const char*> words) {
            double width = 0;
            for (const char* title : titles)
                width = std::max(width, zq::kit::oneLineWidth(QString::fromUtf8(title), "CaptionTextBlockStyle",
                                                              false, false));
            for (const char* word : words)
                width = std::max(width, zq::kit::oneLineWidth(QString::fromUtf8(word), "BodyTextBlockStyle", false,
                                                              false));
            return width;
        };
        // An 8-pixel status dot plus the 6-pixel spacing before its words, matching the status
        // panel built in show().
        constexpr double DOT = 8 + 6;
        // The Paired and Last seen columns share one width: the widest of their two titles and the
        // age words.
        const double ages = widest({"Paired", "Last seen"}, {"just now", "never", "59m ago"});
        // The seven columns, in order: Status, Name, Platform, Cameras, Holds, Paired, Last seen.
        // Fixed-pixel columns are sized to their words. Name and Cameras share the rest 1.5 to 1,
        // each no narrower than its measured text.
        return std::vector<GridLength>{
            GridLength::pixels(DOT + widest({}, {"never started", "just closed", "connected"})),
            GridLength::star(1.5, widest({}, {"Studio  (this computer)"})),
            GridLength::pixels(widest({"Platform"}, {"windows"})).givingWay(1),
            GridLength::star(1, widest({"Cameras plugged in"}, {})),
            GridLength::pixels(widest({}, {"8,888 originals · 888.8 GB"})),
            GridLength::pixels(ages).givingWay(2),
            GridLength::pixels(ages)};
    }();
    auto* grid = new Grid();
    grid->setColumnSpacing(DEVICE_COLUMN_SPACING);
    grid->setColumns(columns);
    return grid;
}

// Cells never wrap, so text too long for its column ends in an ellipsis. Each cell sits in row 0
// of its row's grid.
TextBlock* deviceTableCell(const QString& text, int column, const char* brush)
{
    auto* cell = styledText(text, "BodyTextBlockStyle", brush, false);
    cell->setTrimming(TextTrimming::CharacterEllipsis);
    cell->setVerticalAlignment(VAlign::Center);
    cell->setGridPosition(0, column);
    return cell;
}

// Tiles in rows of TILE_COLUMNS, so that five fit a narrow window.
Grid* tileGrid(const std::vector<Element*>& tiles)
{
    auto* grid = new Grid();
    std::vector<GridLength> columns(TILE_COLUMNS, GridLength::pixels(TILE_WIDTH));
    grid->setColumns(columns);
    // Rounds up: 5 tiles give (5+2)/3 = 2 rows, 3 tiles give 1 row, and no tiles give no rows.
    const int rows = (int(tiles.size()) + TILE_COLUMNS - 1) / TILE_COLUMNS;
    for (int r = 0; r < rows; ++r)
        grid->addRow(GridLength::automatic());
    grid->setRowSpacing(8);
    grid->setColumnSpacing(8);
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Tile i goes to row i/3, column i%3. For example, the fifth tile (i = 4) lands at row 1,
        // column 1.
        tiles[i]->setGridPosition(int(i) / TILE_COLUMNS, int(i) % TILE_COLUMNS);
        grid->add(tiles[i]);
    }
    grid->setHorizontalAlignment(HAlign::Left);
    return grid;
}

} // namespace

// m_work is built from the dispatcher and the client maker. Work it runs hands its result back to
// the UI thread (see submitPairingCode).
AccountPage::AccountPage(PageContext& context, AccountHooks hooks)
    : m_context(context), m_hooks(std::move(hooks)), m_work(context.dispatcher, m_hooks.makeClient)
{
    // Without an injected opener, addresses go to shellOpen, which is given the `unopened`
    // callback for when nothing opens them.
    if (!m_hooks.open)
        m_hooks.open = [](std::string_view address, std::function<void()> unopened) {
            zq::kit::shellOpen(address, std::move(unopened));
        };
    // Revokes the account still holds as pending are retried as soon as the page exists.
    retryRevokes();
}

AccountPage::~AccountPage()
{
    // Out of every panel between rebuilds, the box is this page's own.
    if (m_pairingBox && m_pairingBox->parent() == nullptr)
        delete m_pairingBox.data();
}

FrameKeep AccountPage::keeps() const
{
    // Reports the page as built through m_built, which finishPairing clears so that the next
    // show() rebuilds.
    return frameKeep(MODE_ACCOUNT, m_built);
}

void AccountPage::tick()
{
    m_context.uiThread.check("Account page");
    // Ticks 15, 30, 45 and so on refresh. How long a tick lasts is up to whoever calls tick().
    if (++m_ticks % ACCOUNT_REFRESH_TICKS == 0)
        m_context.refresh();
}

// Built once and reused. show() moves this same box between holders, so the typed code and the
// widgets survive rebuilds.
void AccountPage::makePairingBox()
{
    if (m_pairingBox)
        return;
    m_pairingBox = new StackPanel();
    m_pairingBox->setSpacing(6);
    m_pairingBox->setMargin(Thickness(0, 6, 0, 0));
    auto* row = new StackPanel(Orientation::Horizontal);
    row->setSpacing(8);
    m_codeBox = new TextBox();
    m_codeBox->setPlaceholderText(QStringLiteral("S-ABC-DEF"));
    m_codeBox->setWidth(180);
    // At most 16 characters can be typed or pasted into the box.
    m_codeBox->lineEdit()->setMaxLength(16);
    QFont mono = m_codeBox->lineEdit()->font();
    mono.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("monospace")});
    m_codeBox->lineEdit()->setFont(mono);
    // Only Return and Enter are taken, and they submit. Every other key returns false and reaches
    // the box as usual.
    m_codeBox->onKey([this](int key) {
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        submitPairingCode();
        return true;
    });
    Button* paste = Button::withText(QStringLiteral("Paste"));
    paste->setToolTipText(QStringLiteral("Fill in the code from the clipboard"));
    paste->onClick([this] {
        // No text on the clipboard: nothing happens, as the Part of pasting wants.
        const QClipboard* clipboard = QGuiApplication::clipboard();
        // A missing clipboard is treated like one holding no text.
        const QMimeData* data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
        if (data != nullptr && data->hasText())
            pastePairingCode(clipboard->text());
    });
    Button* pair = Button::withText(QStringLiteral("Pair this computer"));
    pair->setLook(ButtonLook::Accent);
    pair->onClick([this] { submitPairingCode(); });
    row->add(m_codeBox);
    row->add(paste);
    row->add(pair);
    m_pairingStatus = styledText(QString(), "CaptionTextBlockStyle");
    m_pairingBox->add(row);
    m_pairingBox->add(m_pairingStatus);
}

// Creates the box if needed and records the holder, so the next show() can take the box out before
// that holder is cleared.
void AccountPage::placePairingBox(Panel* holder)
{
    makePairingBox();
    holder->add(m_pairingBox);
    m_pairingBox->show();
    m_boxHolder = holder;
}

void AccountPage::setPairingLine(const PairingLine& line)
{
    // Before makePairingBox has run there is no status line, so nothing is written.
    if (!m_pairingStatus)
        return;
    m_pairingStatus->setForeground(themeBrush(toneBrush(line.tone)));
    m_pairingStatus->setText(QString::fromStdString(line.text));
}

void AccountPage::submitPairingCode()
{
    m_context.uiThread.check("Account page");
    if (!m_codeBox || !m_pairingStatus)
        return;
    const std::string code = m_codeBox->text().toStdString();
    // submitLine judges the typed code and its line is shown at once. Any tone other than
    // Secondary means the code was refused, so nothing is sent.
    const PairingLine line = submitLine(code);
    setPairingLine(line);
    if (line.tone != PairingTone::Secondary)
        return;
    CoreHost& core = m_context.core;
    const std::optional<PairTarget> target =
        pairTarget(code, [&core](char letter, ZqServer* out) { return core.account().serverFor(letter, out); });
    if (!target) {
        setPairingLine({PAIR_NOT_A_CODE, PairingTone::Caution});
        return;
    }
    // The target and the node name are copied into the work on the UI thread. The background part
    // reads nothing of the page and only carries `this` into the result.
    const std::string name = core.nodeName();
    m_work.run([this, target = *target, name](const HttpClientMaker& makeClient) -> BackgroundWork::Result {
        PairingResult result = pairClaim(target.apiUrl, target.rest, name, makeClient);
        // Back on the UI thread; BackgroundWork drops it when this page is gone.
        return [this, result = std::move(result), letter = target.letter] { finishPairing(result, letter); };
    });
}

void AccountPage::finishPairing(const PairingResult& result, char letter)
{
    m_context.uiThread.check("Account page");
    // On a failed claim, claimLine's text is shown and the typed code stays in the box for another
    // try.
    if (!result.ok) {
        setPairingLine(claimLine(result));
        return;
    }
    // With no completePairing hook, the pairing counts as failed, and the account's last error is
    // shown.
    const bool paired = m_hooks.completePairing && m_hooks.completePairing(std::string(1, letter), result);
    if (!paired) {
        setPairingLine(completionFailedLine(m_context.core.account().lastError()));
        return;
    }
    // Clearing m_built makes the next show() rebuild even if the key is unchanged. The typed code
    // and the status are cleared before the refresh repaints.
    m_built = false;
    if (m_codeBox)
        m_codeBox->setText(QString());
    if (m_pairingStatus)
        m_pairingStatus->setText(QString());
    m_context.refresh();
}

void AccountPage::pastePairingCode(const QString& clipboard)
{
    m_context.uiThread.check("Account page");
    if (!m_codeBox || !m_pairingStatus)
        return;
    // pastedCode pulls a code out of the clipboard text. When it finds none, the box keeps what it
    // had and a caution is shown.
    const std::optional<std::string> code = pastedCode(clipboard.toStdString());
    if (!code) {
        setPairingLine({PAIR_CLIPBOARD_NOT_A_CODE, PairingTone::Caution});
        return;
    }
    m_pairingStatus->setText(QString());
    m_codeBox->setText(QString::fromStdString(*code));
}

void AccountPage::askSignOut()
{
    m_context.uiThread.check("Account page");
    auto* content = new TextBlock(QStringLiteral("It stops syncing with your account, and needs a new code to pair "
                                                 "again. The photos already on this computer stay where they are."));
    content->setWrapping(TextWrapping::Wrap);
    // Confirmed, it signs out, refreshes, and retries any revokes the account holds as pending.
    // Cancelled, nothing happens. If no dialog was shown, the text block is deleted.
    const Dialog* dialog = showConfirmation(m_hooks.window, QStringLiteral("Sign out of this computer?"), content,
                                            QStringLiteral("Sign out"), [this](bool confirmed) {
                                                if (!confirmed)
                                                    return;
                                                m_context.core.account().signOut();
                                                m_context.refresh();
                                                retryRevokes();
                                            });
    if (dialog == nullptr)
        delete content;
}

void AccountPage::retryRevokes()
{
    m_context.uiThread.check("Account page");
    // Each pending revoke gets its own background request. A revoke that does not end Done returns
    // an empty result, so it stays pending until the next retry.
    for (PendingRevoke& revoke : m_context.core.account().pendingRevokes()) {
        m_work.run([this, revoke = std::move(revoke)](const HttpClientMaker& makeClient) -> BackgroundWork::Result {
            if (revokeDevice(revoke.apiUrl, revoke.deviceId, revoke.token, makeClient) != RevokeOutcome::Done)
                return {};
            // Only a Done answer is reported back, on the UI thread, so the account can drop that
            // revoke.
            return [this, revoke] { m_context.core.account().revokeAnswered(revoke); };
        });
    }
}

// The level is the radio index, which matches the position in syncLevels(), narrowed to uint8_t.
void AccountPage::chooseLevel(int level)
{
    m_context.uiThread.check("Account page");
    // Sent also for the level already chosen: the photographer asked for it.
    zq::sendSetSyncLevel(uint8_t(level));
}

void AccountPage::show()
{
    m_context.uiThread.check("Account page");
    PageFrame& frame = m_context.frame;
    zq::LibraryQueries& queries = m_context.queries;
    // All queries run on every show(). The key made from their rows below decides whether the body
    // is rebuilt.
    const zq::QueryRows deviceRows = queries.run(AccountDeviceRow::QUERY, {});
    const zq::QueryRows totalRows = queries.run(TransferTotalsRow::QUERY, {});
    const zq::QueryRows holdingRows = queries.run(LibraryHoldingRow::QUERY, {});
    const zq::QueryRows settingRows = queries.run(DeviceSettingsRow::QUERY, {});
    const zq::QueryRows libraryRows = queries.run(LibraryRow::QUERY, {});
    std::optional<CameraRow> camera;
    // A camera row is looked up only while a camera is tethered. If its row is missing, `camera`
    // stays empty.
    if (const std::optional<TetheredCamera> tethered = m_context.core.devices().currentCamera()) {
        const zq::QueryRows rows = queries.run(CameraRow::QUERY, {std::to_string(tethered->cameraRowId)});
        if (!rows.empty())
            camera = CameraRow::from(rows.front());
    }

    std::vector<AccountDeviceRow> devices;
    for (const zq::QueryRow& row : deviceRows)
        devices.push_back(AccountDeviceRow::from(row));
    std::vector<LibraryHoldingRow> holdings;
    for (const zq::QueryRow& row : holdingRows)
        holdings.push_back(LibraryHoldingRow::from(row));
    std::vector<DeviceSettingsRow> settings;
    for (const zq::QueryRow& row : settingRows)
        settings.push_back(DeviceSettingsRow::from(row));
    // With no totals row, the default TransferTotalsRow is used.
    const TransferTotalsRow totals =
        totalRows.empty() ? TransferTotalsRow{} : TransferTotalsRow::from(totalRows.front());

    const Account& account = m_context.core.account();
    AccountView view;
    view.signedIn = account.signedIn();
    view.email = account.accountEmail();
    view.letter = account.accountKey().letter;
    view.deviceId = account.deviceId();
    // Without a library row, syncState and reachable keep the view's defaults.
    if (!libraryRows.empty()) {
        const LibraryRow library = LibraryRow::from(libraryRows.front());
        view.syncState = library.syncState;
        view.reachable = library.serverReached;
    }
    // syncLevels() is indexed with this value unchecked, both here and below, so currentSyncLevel
    // must return an index inside it.
    const int level = currentSyncLevel(settings);
    const int64_t now = zq::ui::clock().systemMicros();

    // The header dot and text are set on every show(), before the rebuild check, so they follow
    // the data even when the body is kept.
    const AccountHeader header = accountHeader(view, devices);
    frame.statusDot()->setBackground(themeBrush(header.dotBrush));
    frame.statusDot()->setCollapsed(false);
    frame.statusText()->setText(header.text);

    // On a built page, an equal key returns before anything is cleared, keeping widgets, focus and
    // the typed code.
    const std::string key = accountPageKey(view, syncLevels()[size_t(level)].key, camera ? camera->id : std::string(),
                                           deviceRows, totalRows, holdingRows, now);
    if (m_built && key == m_key)
        return;
    // A rebuild takes the pairing box out of its place, and the keyboard focus with it: it waits
    // while the photographer types a code (the key stays old, so a later paint rebuilds).
    if (m_built && m_codeBox && m_codeBox->hasKeyboardFocus())
        return;
    m_built = true;
    m_key = key;
    ++m_rebuilds;

    // The box leaves its old place before the panels holding it are emptied.
    if (m_pairingBox && m_boxHolder) {
        // The box is found by pointer because its index in the holder is not recorded. takeAt
        // removes it from the holder, so the clear() calls below leave it out.
        const std::vector<Element*> items = m_boxHolder->items();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i] == m_pairingBox.data()) {
                m_boxHolder->takeAt(int(i));
                break;
            }
        }
    }
    // Reset here, because the signed-in layout places the box only when the account is
    // unauthorized.
    m_boxHolder = nullptr;
    StackPanel* pane = frame.pane(MODE_ACCOUNT);
    StackPanel* body = frame.body(MODE_ACCOUNT);
    pane->clear();
    body->clear();

    // The same unchecked index into syncLevels() as the key above.
    const SyncLevelText& levelText = syncLevels()[size_t(level)];
    StackPanel* computer = zq::kit::titledCard(pane, QStringLiteral("This computer"));
    computer->setSpacing(4);
    computer->add(
        zq::kit::metadataBlock(QStringLiteral("Name"), QString::fromStdString(m_context.core.nodeName()), false));
    computer->add(zq::kit::metadataBlock(QStringLiteral("Keeps"), levelText.shortLabel, false));

    const std::string site = account.siteUrl();
    // Does nothing when the account has no site address. Otherwise it opens site + tail; if
    // nothing opens it, the address is shown as a notice on the frame.
    const auto openSite = [this, site](const std::string& tail) {
        if (site.empty())
            return;
        const std::string address = site + tail;
        // The QPointer lets a late callback skip the notice when the frame is gone.
        m_hooks.open(address, [frame = QPointer<PageFrame>(&m_context.frame), address] {
            if (frame)
                frame->setNotice(MODE_ACCOUNT,
                                 QStringLiteral("No web browser could be asked to open it. The address is ") +
                                     zq::ui::utf8ToHstring(address));
        });
    };

    if (view.signedIn) {
        StackPanel* card = zq::kit::titledCard(pane, QStringLiteral("Account"));
        // An empty email is shown as "this account".
        const QString as = view.email.empty() ? QStringLiteral("this account") : QString::fromStdString(view.email);
        card->add(zq::kit::metadataBlock(QStringLiteral("Paired as"), as + serverNote(view.letter), false));
        card->add(zq::kit::manageAction(QStringLiteral("Pair another device"),
                                        QStringLiteral("Opens the website's Pair page, where the code comes from."),
                                        false, [openSite] { openSite("/devices"); }));
        card->add(zq::kit::manageAction(QStringLiteral("Sign out of this computer"),
                                        QStringLiteral("Stops syncing. The photos already on this computer stay "
                                                       "where they are."),
                                        true, [this] { askSignOut(); }));

        // The warning appears only for these two states. Only the unauthorized one places the
        // pairing box; another account's library is told to sign out first.
        if (view.unauthorized() || view.otherAccount()) {
            StackPanel* warning = stack(4, Thickness(8, 8, 0, 8), 640);
            if (view.unauthorized()) {
                warning->add(styledText(QStringLiteral("Pair this computer again"), "SubtitleTextBlockStyle"));
                warning->add(styledText(QStringLiteral("The server no longer accepts this computer, so nothing is "
                                                       "syncing. Type a new code from the website’s Pair page. "
                                                       "Pairing into the same account carries on with this library."),
                                        "BodyTextBlockStyle", "TextFillColorSecondaryBrush"));
                placePairingBox(warning);
            } else {
                warning->add(styledText(QStringLiteral("This library is another account’s"), "SubtitleTextBlockStyle"));
                warning->add(styledText(QStringLiteral("It syncs with nobody. Sign out, then pair with the account it "
                                                       "belongs to."),
                                        "BodyTextBlockStyle", "TextFillColorSecondaryBrush"));
            }
            body->add(warning);
        }

        StackPanel* library = stack(8, Thickness(8, 8, 0, 0));
        library->add(zq::kit::headedText(QStringLiteral("Library"), QString()));
        // fileKindCount's last argument picks the count (0) or the bytes (1), as the formatting of
        // the two lambdas shows.
        const auto count = [&](const char* kind) { return withThousands(uint64_t(fileKindCount(holdings, kind, 0))); };
        const auto bytes = [&](const char* kind) { return fileKindCount(holdings, kind, 1); };
        // Five tiles make rows of three and two. Negative totals are clamped to 0 before the
        // unsigned conversion.
        library->add(tileGrid({
            zq::kit::sectionHeader(QStringLiteral("In the account"),
                                   withThousands(uint64_t(std::max<int64_t>(0, totals.photos))),
                                   totals.photos == 1 ? QStringLiteral("photo") : QStringLiteral("photos")),
            zq::kit::sectionHeader(QStringLiteral("Originals here"), count("original"),
                                   byteSize(bytes("original-preview") + bytes("original"))),
            zq::kit::sectionHeader(QStringLiteral("Viewing copies here"), count("original-display"),
                                   byteSize(bytes("original-display"))),
            zq::kit::sectionHeader(QStringLiteral("Thumbnails here"), count("original-thumbnail"),
                                   byteSize(bytes("original-thumbnail"))),
            zq::kit::sectionHeader(QStringLiteral("Still to arrive"),
                                   withThousands(uint64_t(std::max<int64_t>(0, totals.toArrive))),
                                   QStringLiteral("see Transfers")),
        }));
        body->add(library);

        StackPanel* paired = stack(8, Thickness(8, 8, 0, 8));
        paired->add(zq::kit::headedText(QStringLiteral("Paired devices"), devicesSummary(devices)));
        // With no devices, a note replaces the table.
        if (devices.empty()) {
            paired->add(styledText(QStringLiteral("The server has not said yet. This fills in when it can be reached."),
                                   "BodyTextBlockStyle", "TextFillColorSecondaryBrush"));
        } else {
            auto* table = new Border();
            zq::kit::cardChrome(table);
            table->setPadding(Thickness(14, 10, 14, 2));
            table->setMaxWidth(1100);
            table->setHorizontalAlignment(HAlign::Left);
            auto* rows = new StackPanel();
            Grid* head = deviceTableRow();
            head->setPadding(Thickness(0, 0, 0, 6));
            // Seven titles for the seven columns of deviceTableRow. The loop bound, the titles and
            // the columns must change together.
            const QString titles[] = {"Status", "Name",   "Platform", "Cameras plugged in",
                                      "Holds",  "Paired", "Last seen"};
            for (int c = 0; c < 7; ++c) {
                TextBlock* cell = deviceTableCell(titles[c], c, "TextFillColorSecondaryBrush");
                cell->setStyle(themeStyle("CaptionTextBlockStyle"));
                head->add(cell);
            }
            rows->add(head);
            for (const AccountDeviceRow& device : devices) {
                // deviceCells is given this computer's id and the same `now` as the key, so the
                // row texts match the key that was built.
                const DeviceCells cells = deviceCells(device, view.deviceId, now);
                auto* line = new Border();
                line->setBorderBrush(themeBrush("CardStrokeColorDefaultBrush"));
                line->setBorderThickness(Thickness(0, 1, 0, 0));
                line->setMinHeight(38);
                // Each device row gets a fresh grid with the shared static columns, so it aligns
                // with the header.
                Grid* grid = deviceTableRow();
                grid->setMinHeight(38);
                auto* status = new StackPanel(Orientation::Horizontal);
                status->setSpacing(6);
                status->setVerticalAlignment(VAlign::Center);
                status->setGridPosition(0, 0);
                auto* dot = new Border();
                dot->setWidth(8);
                dot->setHeight(8);
                dot->setCornerRadius(4);
                dot->setVerticalAlignment(VAlign::Center);
                // Green for live devices, tertiary grey otherwise. The status words follow the
                // same split between primary and secondary text.
                dot->setBackground(
                    themeBrush(cells.live ? "SystemFillColorSuccessBrush" : "TextFillColorTertiaryBrush"));
                status->add(dot);
                TextBlock* words = deviceTableCell(
                    cells.status, 0, cells.live ? "TextFillColorPrimaryBrush" : "TextFillColorSecondaryBrush");
                status->add(words);
                grid->add(status);
                grid->add(deviceTableCell(cells.name, 1, "TextFillColorPrimaryBrush"));
                grid->add(deviceTableCell(cells.platform, 2, "TextFillColorSecondaryBrush"));
                grid->add(deviceTableCell(cells.cameras, 3, cells.camerasBrush));
                TextBlock* holds = deviceTableCell(cells.holds, 4, cells.holdsBrush);
                // A tooltip is set only when the holds tip has text.
                if (!cells.holdsTip.isEmpty())
                    holds->setToolTipText(cells.holdsTip);
                grid->add(holds);
                grid->add(deviceTableCell(cells.paired, 5, "TextFillColorSecondaryBrush"));
                grid->add(deviceTableCell(cells.lastSeen, 6, "TextFillColorSecondaryBrush"));
                line->setChild(grid);
                rows->add(line);
            }
            table->setChild(rows);
            paired->add(table);
        }
        body->add(paired);

        StackPanel* keeps = stack(6, Thickness(8, 4, 0, 8), 640);
        // Sized, not only capped: a capped panel hugging its widest child cut the last caption's
        // second line.
        keeps->setWidth(640);
        keeps->add(zq::kit::headedText(QStringLiteral("What this computer keeps"), QString()));
        keeps->add(styledText(QStringLiteral("Each step adds to the one before it. A choice about THIS computer, never "
                                             "sent to the server."),
                              "CaptionTextBlockStyle", "TextFillColorSecondaryBrush"));
        QStringList items;
        for (const SyncLevelText& choice : syncLevels())
            items << choice.title + "\n" + choice.text;
        auto* group = new RadioGroup(items);
        // The index is selected before onSelect is attached, so showing the current level sends
        // nothing.
        group->setSelectedIndex(level);
        group->onSelect([this](int index) { chooseLevel(index); });
        keeps->add(group);
        keeps->add(
            styledText(QStringLiteral("Keeping less never deletes anything. It changes what arrives from now on; "
                                      "what is already here stays."),
                       "CaptionTextBlockStyle", "TextFillColorSecondaryBrush"));
        body->add(keeps);
        // The signed-in layout ends here. What follows is the layout for a computer that is not
        // paired.
        return;
    }

    // Three numbered steps, capped at 640 pixels, with the pairing box in the third.
    StackPanel* steps = stack(16, Thickness(8, 8, 0, 8), 640);
    StackPanel* intro = stack(4, Thickness(0));
    intro->add(styledText(QStringLiteral("Pair this computer with your account"), "SubtitleTextBlockStyle"));
    intro->add(styledText(QStringLiteral("Paired, photos taken here go to your account and photos from your other "
                                         "devices come here. Not paired, quorin still tethers and keeps every photo "
                                         "on this computer."),
                          "BodyTextBlockStyle", "TextFillColorSecondaryBrush"));
    steps->add(intro);

    // The step's line names the address as text; the button below opens it.
    Button* website = Button::withText(QStringLiteral("Open the website"));
    website->setMargin(Thickness(0, 6, 0, 0));
    website->setHorizontalAlignment(HAlign::Left);
    website->onClick([openSite] { openSite(""); });
    // The step's text includes the site even when it is empty. In that case the button's openSite
    // call does nothing.
    steps->add(zq::kit::labelledRow(1,
                                    new TextBlock(QStringLiteral("Open ") + QString::fromStdString(site) +
                                                  QStringLiteral(" on any device and sign in.")),
                                    QStringLiteral("A phone is fine. It does not have to be this computer."), website));
    steps->add(zq::kit::labelledRow(2, new TextBlock(QStringLiteral("Go to Pair. It shows a code.")),
                                    QStringLiteral("The code lasts five minutes and works once."), nullptr));
    auto* third = new StackPanel();
    // `third` becomes the holder that the next show() takes the box out of.
    placePairingBox(third);
    steps->add(zq::kit::labelledRow(3, new TextBlock(QStringLiteral("Type the code here.")), QString(), third));
    body->add(steps);

    StackPanel* here = stack(8, Thickness(8, 8, 0, 0));
    here->add(zq::kit::headedText(QStringLiteral("On this computer now"), QString()));
    auto* tiles = new StackPanel(Orientation::Horizontal);
    tiles->setSpacing(8);
    // The camera tile shows "None" and a hint until a tethered camera's row is found.
    tiles->add(zq::kit::sectionHeader(QStringLiteral("Camera"),
                                      camera ? QString::fromStdString(camera->model) : QStringLiteral("None"),
                                      camera ? QStringLiteral("plugged in") : QStringLiteral("plug one in over USB")));
    // Same sum as the signed-in originals tile. When it is zero or less, the tile reads "no
    // originals here yet".
    const int64_t originalBytes =
        fileKindCount(holdings, "original-preview", 1) + fileKindCount(holdings, "original", 1);
    tiles->add(zq::kit::sectionHeader(QStringLiteral("Photos"),
                                      withThousands(uint64_t(std::max<int64_t>(0, totals.photos))),
                                      originalBytes > 0 ? byteSize(originalBytes) + QStringLiteral(" of originals here")
                                                        : QStringLiteral("no originals here yet")));
    here->add(tiles);
    body->add(here);
}

} // namespace quorin
