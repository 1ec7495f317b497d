#include "brevicam/ui/CaptureFolderCheck.h"

#include "platform/window/Extras.h"

#include <memory>

void CheckCaptureFolder(const CString& folder, bool withSpace,
                        std::function<void(const CaptureFolderState&)> done, DWORD boundMs)
{
    auto callback = std::make_shared<std::function<void(const CaptureFolderState&)>>(std::move(done));
    LookAtFolder(
        folder, withSpace,
        [callback](const CaptureFolderState& state)
        { platform::window::PostToUiThread([callback, state] { (*callback)(state); }); },
        boundMs);
}
