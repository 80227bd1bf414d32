/*
 * Turns an exception into a message box plus diagnostic lines. Show gathers the details, adding
 * the advice on its first call, and hands everything to Report, which writes the lines before
 * asking for the box.
 */
#include "ui/common/ErrorReporter.h"

#include <algorithm>

#include "base/Diagnostic.h"
#include "link/PortErrors.h"

namespace morvenal::ui {

void ErrorReporter::Show(const std::exception& error)
{
    // The box keeps the exact text; its details and a terminal also get the
    // device and the system's reason.
    const auto* port = dynamic_cast<const link::EComPort*>(&error);
    std::string details = port ? link::DetailsOf(*port) : std::string();
    std::string told;
    // The flag is set by the first call even if no advice function is there yet, so SetFirstAdvice
    // has to come before any error is shown.
    if (!std::exchange(advised_, true) && firstAdvice_) {
        told = firstAdvice_();
        if (!told.empty())
            details += std::string(details.empty() ? "" : "\n\n") + told;
    }
    Report(port ? port->Detail() : std::string(error.what()), QString::fromUtf8(error.what()),
           QString::fromUtf8(details.data(), static_cast<qsizetype>(details.size())), told);
}

void ErrorReporter::Report(const std::string& line, const QString& message, const QString& details,
                           const std::string& more)
{
    base::Diagnostic(line);
    for (std::size_t at = 0; at < more.size();) {
        // Without a further newline, find gives npos and min cuts it to the size, ending the loop;
        // "a\nb" gives two lines, and so does "a\nb\n".
        const std::size_t end = std::min(more.find('\n', at), more.size());
        base::Diagnostic("  " + more.substr(at, end - at));
        at = end + 1;
    }
    boxes_.ShowError(owner_, message, details);
}

}  // namespace morvenal::ui
