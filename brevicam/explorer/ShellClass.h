#pragma once

#include "brevicam/core/FolderAnswer.h"
#include "brevicam/explorer/ShellItemData.h"
#include "platform/com/ComPtr.h"
#include "platform/listview/TreeView.h"
#include "platform/shell/ShellFolder.h"
#include "platform/win/CString.h"

#include <functional>
#include <memory>
#include <vector>

/// How long a worker of the file list (its folder watch, its change watch) waits for a look at a folder
/// or a file before it goes on without the answer.
constexpr DWORD kShellFolderAnswerMs = 2000;

/// What a read of a folder's children found (CShellClass::ReadFolderLater and ReadFolderOnUiThread).
struct TShellFolderRead
{
    /// The step that failed.
    enum class EStep
    {
        None,
        Bind,
        Enumerate,
        Next
    };
    /// S_OK; S_FALSE when there was nothing to enumerate; else the failure of `failedAt`
    /// (HRESULT_FROM_WIN32(ERROR_NOT_READY) for a folder on a volume known not to answer), and E_FAIL at
    /// EStep::Bind when no thread could be started for the read.
    HRESULT hr = S_OK;
    EStep failedAt = EStep::None;
    /// The folder read, when it could be bound.
    platform::com::ComPtr<IShellFolder> folder;
    struct TChild
    {
        platform::shell::IdListPtr list;
        SFGAOF attributes = 0;
    };
    /// The children in the folder's order (those read before a failure of EStep::Next).
    std::vector<TChild> children;
};

/// Shell utilities of the folder tree, the file list and the capture panel: names of items, their icons
/// in the small system image list and the insertion records of tree items. Static, stateless; failures
/// are thrown as the exception family.
class CShellClass
{
public:
    /// The child's display name with the SHGDN flags, as a new string from the COM task allocator for the
    /// caller to free with CoTaskMemFree. CNullPointerException for no folder, CShellException with the
    /// HRESULT when the name cannot be had or stored.
    static void GetName(IShellFolder* folder, LPCITEMIDLIST child, DWORD flags, char** name);
    /// The child's parsing name (for file-system items, the full path).
    static CString GetParsingName(IShellFolder* folder, LPCITEMIDLIST child);
    /// The system image list of small (`small` set) or large icons.
    static HIMAGELIST GetSystemImageList(BOOL small);
    /// The small icon of an item by its absolute ID list; CShellException (E_UNEXPECTED) when there is none.
    static int GetIconIndex(LPCITEMIDLIST absolute);
    /// The same for the item shown open.
    static int GetOpenIconIndex(LPCITEMIDLIST absolute);
    /// Mask and state of a tree item from shell attributes: text, images and data; children when the item
    /// has subfolders and `withChildren` is set; then cut for ghosted, overlay 2 for links and overlay 1
    /// for shares, the last that applies winning.
    static void SetTreeItemState(DWORD attributes, TVITEM* item, BOOL withChildren);
    /// The insertion record of one tree item for `child` of `folder` (whose absolute ID list is
    /// `parentList`, null for the desktop root itself), with a new tagTShellItemData that takes `child`.
    /// An item that is neither a folder nor in the file system gives an all-zero record and no data (the
    /// caller keeps `child`). `name` receives the item's text for the caller to free with CoTaskMemFree.
    /// After the record is made, a failure leaves it in the insertion record for the caller to free.
    static void FillTreeViewItem(TVINSERTSTRUCT* insert, IShellFolder* folder, LPCITEMIDLIST parentList,
                                 LPITEMIDLIST child, HTREEITEM parent, HTREEITEM insertAfter, char** name,
                                 BOOL withChildren);
    /// The attributes FillTreeViewItem asks of a child.
    static constexpr SFGAOF kTreeItemAttributes = SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM | SFGAO_FOLDER |
                                                  SFGAO_SHARE | SFGAO_LINK | SFGAO_GHOSTED | SFGAO_ISSLOW;
    /// FillTreeViewItem with the child's attributes (kTreeItemAttributes) already read, on a worker
    /// thread: nothing is read from the disk, and a folder gets the icons of every folder of its kind.
    static void FillTreeViewItemOf(TVINSERTSTRUCT* insert, IShellFolder* folder, LPCITEMIDLIST parentList,
                                   LPITEMIDLIST child, SFGAOF attributes, HTREEITEM parent,
                                   HTREEITEM insertAfter, char** name, BOOL withChildren);
    /// Binds the folder of `record` (the desktop root's own folder for the root) and, unless `flags` is 0,
    /// enumerates the children that `flags` select and, when `attributes` is not 0, asks each of them those
    /// attributes (leaving out a child whose attributes cannot be read), on a worker thread that owns what it
    /// touches and hands the answer to `done` once the folder answers, however long that takes: a folder on
    /// a disk or share that is slow or stops answering never holds the window. False when no thread can be
    /// started (`done` is not called). Any thread.
    static bool ReadFolderLater(const tagTShellItemData* record, SHCONTF flags, SFGAOF attributes,
                                std::function<void(std::shared_ptr<TShellFolderRead>)> done);
    /// The same read, whose answer reaches `answered` on the user-interface thread through a posted
    /// message while `asker` is there (AnswerOnUiThread without a bound); when no thread can be started, the
    /// answer is a read that failed at EStep::Bind. User-interface thread.
    static void ReadFolderOnUiThread(const tagTShellItemData* record, SHCONTF flags, SFGAOF attributes,
                                     StillThere asker,
                                     std::function<void(std::shared_ptr<TShellFolderRead>)> answered);
};
