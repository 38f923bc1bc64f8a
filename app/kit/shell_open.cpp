// Opening with the desktop's handler (UI thread): an argument list to xdg-open, never a shell
// string, and only for absolute paths and http(s) addresses.
#include "kit/shell_open.h"

#include <cctype>

#include <QProcess>

#include "ui/text_formats.h"

namespace zq::kit {

namespace {

bool startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

Launcher& launcher()
{
    static Launcher current = startDetached;
    return current;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

std::optional<QStringList> shellOpenArguments(std::string_view target)
{
    if (target.find('\0') != std::string_view::npos)
        return std::nullopt;
    const bool web = (startsWithNoCase(target, "https://") && target.size() > 8) ||
                     (startsWithNoCase(target, "http://") && target.size() > 7);
    const bool path = !target.empty() && target.front() == '/';
    if (!web && !path)
        return std::nullopt;
    return QStringList{zq::ui::utf8ToHstring(target)};
}

Launcher setLauncher(Launcher next)
{
    Launcher previous = std::move(launcher());
    launcher() = next ? std::move(next) : Launcher(startDetached);
    return previous;
}

void shellOpen(std::string_view target)
{
    if (const auto arguments = shellOpenArguments(target))
        launcher()(QStringLiteral("xdg-open"), *arguments);
}

} // namespace zq::kit
