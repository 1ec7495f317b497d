#pragma once

#include "brevicam/core/Resolution.h"
#include "brevicam/media/WaitableTask.h"
#include "platform/image/CxImage.h"

/// Names a captured photo, converts it to the chosen format ("PhotoFormat": 1 BMP, 3 JPEG) and writes it
/// into the photo folder, resampled first when the target size is an interpolated one.
///
/// The work always runs on a thread of its own, so that a photo folder that stops answering never holds
/// the calling thread: once the work waits on the folder's file system (naming and writing the file) for
/// longer than kCaptureFolderAnswerMs, it is left behind and the folder counts as not answering.
///
/// Results: 0 written, -1 the work threw or no thread could be started, -2 the image is not valid, -3 the
/// photo folder is not usable or did not answer in time, -4 the image could not be resampled or written
/// (nothing is left under its name).
class CPhotoResizeTask : public CWaitableTask<CPhotoResizeDialog>
{
public:
    explicit CPhotoResizeTask(CWnd* parent);
    ~CPhotoResizeTask() override;

    /// Non-zero: Save waits for the work behind the modal "Please wait…" dialog; 0 (the default): without
    /// a window, the calling user-interface thread handling meanwhile every message but the user's input
    /// (painting, timers, calls of other threads, the end of the session), which stays queued.
    void SetAsync(int async) { m_bAsync = async; }
    /// Saves the image, which the caller keeps alive until this returns; the image is changed on the way
    /// (resampled, raised to 24 bits), and left empty when the folder did not answer in time. The result
    /// is in GetResult.
    void Save(CxImage* image, CResolution target);
    int GetResult() const { return m_nResult; }
    /// False after a save whose folder stopped answering while the photo was named or written (-3 then;
    /// no message was shown for it). True otherwise.
    bool FolderAnswered() const { return m_bFolderAnswered; }
    /// The full path of the photo file written or attempted; empty until a name was chosen.
    CString GetFileName() const { return m_strFileName; }

protected:
    int Run() override;

private:
    friend class CPhotoResizeDialog;

    /// Runs Run on a thread of its own while the calling thread handles its messages but the user's input;
    /// the result goes to m_nResult.
    void RunAnswering();

    CxImage* m_pImage = nullptr;
    CResolution m_target;
    int m_bAsync = 0;
    int m_nResult = 0;
    bool m_bFolderAnswered = true;
    CString m_strFileName;
};
