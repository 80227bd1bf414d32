/*
 * Sorts the system's answers about a port into error kinds and turns those into text for the user.
 * An errno or a Win32 code goes through OpenError, LockFailure or Win32OpenError to a kind, and
 * the kind picks the message that what() returns. The path, the reason and the raw code ride along
 * in EComPort: Where and Detail put the first two into words, while RemedyOf looks only at the
 * code. Nothing here touches a port or keeps state between calls.
 */
#include "PortErrors.h"

#include <cerrno>

#include "base/SystemReason.h"
#include "base/Visible.h"

namespace morvenal::link {

const char* PortErrorText(PortError kind)
{
    switch (kind) {
    case PortError::NoSuchPort:
        return kNoSuchPort;
    case PortError::Busy:
        return kBusy;
    case PortError::SetupFailed:
        return kSetupCommFailed;
    case PortError::SettingsRefused:
        return kSetCommStateFailed;
    case PortError::TimeoutsRefused:
        return kSetCommTimeoutsFailed;
    case PortError::LinesNotLowered:
        return kEscapeCommFunctionFailed;
    case PortError::PurgeFailed:
        return kPurgeCommFailed;
    case PortError::ReadFailed:
        return kReadFailed;
    case PortError::PropertyWhileOpen:
        return kPropertyWhileOpen;
    }
    // The switch has no default, so a compiler can warn about a kind left out; only a value
    // outside the enum gets here.
    return kSetupCommFailed;
}

EComPort::EComPort(PortError kind, std::string path, std::string reason, long error)
    : std::runtime_error(PortErrorText(kind)),
      kind_(kind),
      path_(std::move(path)),
      reason_(std::move(reason)),
      error_(error)
{
}

EComPort EComPort::FromErrno(PortError kind, std::string path, int err)
{
    return EComPort(kind, std::move(path), base::ErrnoReason(err), err);
}

std::string EComPort::Where() const
{
    // A reason without a name is about a name nonetheless: an empty one.
    std::string where;
    if (!path_.empty() || !reason_.empty())
        where = base::Visible(path_);
    if (!reason_.empty())
        where += ": " + reason_;
    return where;
}

std::string EComPort::Detail() const
{
    const std::string where = Where();
    // The parentheses join ": " to a std::string first: what() is a plain char pointer, and two of
    // those cannot be added.
    return where.empty() ? std::string(what()) : what() + (": " + where);
}

std::string LinuxRemedy(long err)
{
    // OpenError files EACCES under SetupFailed along with other codes, so the advice hangs on the
    // code and not on the kind.
    if (err == EACCES)
        return "Этому пользователю нельзя открывать последовательные порты: sudo adduser $USER dialout, "
               "затем выйдите из системы и войдите снова.";
    return {};
}

std::string Win32Remedy(unsigned long)
{
    return {};
}

std::string RemedyOf(const EComPort& error)
{
#ifdef _WIN32
    return Win32Remedy(static_cast<unsigned long>(error.SystemError()));
#else
    return LinuxRemedy(error.SystemError());
#endif
}

std::string DetailsOf(const EComPort& error)
{
    std::string details = error.Where();
    const std::string remedy = RemedyOf(error);
    // The newline goes in only after a first line, so an error with a remedy but neither path nor
    // reason does not start with a blank line.
    if (!remedy.empty())
        details += (details.empty() ? "" : "\n") + remedy;
    return details;
}

std::string NoPortAdvice()
{
#ifdef _WIN32
    return "Не удалось открыть ни один последовательный порт. Проверьте, что адаптер подключён, и найдите его "
           "COM-порт в диспетчере устройств (\"Порты (COM и LPT)\").";
#else
    return "Не удалось открыть ни один последовательный порт. Проверьте, что адаптер подключён: dmesg скажет, "
           "какое имя он получил, ls -l /dev/serial/by-id/ покажет подключённые адаптеры; пользователь должен "
           "быть в группе dialout.";
#endif
}

PortError OpenError(int err)
{
    switch (err) {
    // A node can exist with no hardware behind it, hence ENXIO, ENODEV and EIO beside ENOENT.
    // LinkControl's scan passes over this kind in silence but remembers the others as refusals.
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:
        return PortError::NoSuchPort;
    case EBUSY:
        return PortError::Busy;
    default:
        return PortError::SetupFailed;
    }
}

EComPort LockFailure(std::string path, int err)
{
    // flock gives EWOULDBLOCK when told not to wait and the lock is held elsewhere. The code stays
    // 0 here, so RemedyOf finds no advice.
    if (err == EWOULDBLOCK)
        return EComPort(PortError::Busy, std::move(path), "locked by another program");
    return EComPort::FromErrno(PortError::SetupFailed, std::move(path), err);
}

namespace {

// Win32 error codes (winerror.h), by value so that the table is the same
// on every system the tests run on.
constexpr unsigned long kInvalidFunction = 1;
constexpr unsigned long kFileNotFound = 2;
constexpr unsigned long kPathNotFound = 3;
constexpr unsigned long kAccessDenied = 5;
constexpr unsigned long kSharingViolation = 32;
constexpr unsigned long kNotReady = 21;
constexpr unsigned long kBadCommand = 22;
constexpr unsigned long kGenFailure = 31;
constexpr unsigned long kNotSupported = 50;
constexpr unsigned long kBrokenPipe = 109;
constexpr unsigned long kOperationAborted = 995;
constexpr unsigned long kDeviceNotConnected = 1167;
constexpr unsigned long kNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE

}  // namespace

PortError Win32OpenError(unsigned long error)
{
    switch (error) {
    case kFileNotFound:
    case kPathNotFound:
        return PortError::NoSuchPort;
    // A COM port is exclusive by nature: another opener gets "access denied".
    case kAccessDenied:
    case kSharingViolation:
        return PortError::Busy;
    default:
        return PortError::SetupFailed;
    }
}

bool Win32NoModemLines(unsigned long error)
{
    return error == kInvalidFunction || error == kNotSupported;
}

bool Win32DeviceGone(unsigned long error)
{
    switch (error) {
    case kNotReady:
    case kBadCommand:
    case kGenFailure:
    case kBrokenPipe:
    case kOperationAborted:
    case kNoSuchDevice:
    case kDeviceNotConnected:
        return true;
    // A code not listed counts as a device still there.
    default:
        return false;
    }
}

}  // namespace morvenal::link
