#pragma once

#include "brevicam/core/Resolution.h"
#include "brevicam/media/WaitableTask.h"
#include "platform/image/CxImage.h"

#include <functional>

/// Names a captured photo, converts it to the chosen format ("PhotoFormat": 1 BMP, 3 JPEG) and writes it
/// into the photo folder, resampled first when the target size is an interpolated one.
///
/// The work always runs on a thread of its own, so that a photo folder that stops answering never holds
/// the calling thread: once the work waits on the folder's file system (naming and writing the file) for
/// longer than kCaptureFolderAnswerMs, it is given up and the folder counts as not answering in time; the
/// write itself goes on and places the photo should the folder answer later.
///
/// Results: 0 written, -1 the work threw or no thread could be started, -2 the image is not valid, -3 the
/// photo folder is not usable or did not answer in time, -4 the image could not be resampled or written
/// (nothing is left under its name).
/// What a photo's save came to.
struct PhotoSaved
{
    /// As CPhotoResizeTask::GetResult.
    int result = kTaskException;
    /// False when the folder stopped answering while the photo was named or written (-3 then): the write
    /// was given up, not found to fail, and may still place the photo once the folder answers.
    bool folderAnswered = true;
    /// The full path of the photo file written or attempted; empty until a name was chosen.
    CString fileName;
    /// The picture as it was written (resampled, raised to 24 bits); empty when the folder did not answer.
    CxImage image;
};

class CPhotoResizeTask : public CWaitableTask<CPhotoResizeDialog>
{
public:
    explicit CPhotoResizeTask(CWnd* parent);
    ~CPhotoResizeTask() override;

    /// Saves the image behind the modal "Please wait…" dialog, which keeps the windows painting and
    /// answering; the caller keeps the image alive until this returns. The image is changed on the way
    /// (resampled, raised to 24 bits), and left empty when the folder did not answer in time. The result
    /// is in GetResult.
    void Save(CxImage* image, CResolution target);
    /// Saves `image` without a window and returns at once: the work and the wait for it run on workers, and
    /// what the save came to reaches `saved` on the user-interface thread through a posted message, while
    /// `asker` (called there) says the one who asked is still there. False when no thread could be started;
    /// nothing was saved and nothing comes then.
    static bool SaveInBackground(CxImage image, CResolution target, std::function<bool()> asker,
                                 std::function<void(PhotoSaved)> saved);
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

    CxImage* m_pImage = nullptr;
    CResolution m_target;
    int m_nResult = 0;
    bool m_bFolderAnswered = true;
    CString m_strFileName;
};
