#pragma once

#include "brevicam/explorer/ExplorerMediator.h"
#include "platform/shell/ItemIdList.h"
#include "platform/window/WinUser.h"
#include "shared/faldra/SkinTreeCtrl.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// The shell change notification the tree registers for; wParam points to the two item ID lists, lParam is
/// the SHCNE_ code.
constexpr UINT WM_SHELLTREE_CHANGE = WM_USER + 5382;
/// Posted by the tree to itself with the parameters of WM_SHELLTREE_CHANGE.
constexpr UINT WM_SHELLTREE_CHANGE_DEFERRED = WM_USER + 6468;
/// Posted to the tree by the worker that read a folder being expanded, or the desktop's folders again;
/// the answers wait in the tree's mailbox.
constexpr UINT WM_SHELLTREE_FOLDER_READ = WM_USER + 6470;

struct TShellFolderRead;
struct IShellFolder;

/// The folder tree of the capture panel: the shell namespace from the desktop root, folders only in name
/// order, each node filled on its first expansion; it reports selection, expansion and shell changes to
/// its mediator. A desktop folder whose volume does not answer is shown by a name that says so and cannot
/// be opened; while one is, the desktop's folders are read again on a worker every kRootRecheckMs, and a
/// folder that answers again takes its name and its subfolders back. A desktop folder no longer listed by
/// such a read goes (one that did not answer is looked for at each read until it is listed again), and one
/// listed anew is inserted. User-interface thread only.
class CShellTreeCtrl : public faldra::CSkinTreeCtrl
{
public:
    explicit CShellTreeCtrl(CExplorerMediator* mediator);
    ~CShellTreeCtrl() override;

    /// Sets the styles and the small system image list, inserts and expands the desktop root and registers
    /// for shell changes. Throws the family's exceptions with redraw switched on again.
    void InitializeCtrl();
    /// Inserts the desktop root and expands it, its folders read as any node's are; null when it cannot be
    /// inserted.
    HTREEITEM InsertDesktopItem();
    /// Expands the tree down to the folder `path` and selects it (the desktop root for a path outside the
    /// tree or on a volume known not to answer). The way goes through folders read on workers: the item
    /// reached is returned when every folder on the way was read already; otherwise null, and the
    /// exploration goes on, in the tree's handlers, as the folders answer (a later Explore replaces it).
    /// CInvalidArgumentException for an empty path; CUserInterfaceException when the way there cannot be
    /// opened, or, found later, the root selected when nothing is.
    HTREEITEM Explore(const CString& path);
    /// The search behind Explore, from `start` towards `target`; null when a folder on the way is being
    /// read.
    HTREEITEM ExploreFrom(HTREEITEM start, LPCITEMIDLIST target);
    /// Empties the tree, inserts the desktop again and explores back to the folder that was selected (or to
    /// the one an exploration was going to, or waits for the volume of).
    void Rebuild();
    /// Fills a node the first time it expands. The folder is read on a worker: until it answers, the node
    /// shows one child item that says it is being read (no item data), and the answer fills it when it
    /// comes, however long that takes.
    void PopulateTree(NMTREEVIEW* notification);
    /// Whether `item` is waiting for the read of its folder.
    bool IsReading(HTREEITEM item) const { return m_reading.count(item) != 0; }
    /// Whether an exploration waits for a folder on its way.
    bool IsExploring() const { return m_exploring.has_value(); }

    /// How often the desktop's folders are read again while one of them does not answer.
    static constexpr UINT kRootRecheckMs = 2000;

protected:
    afx_msg void OnSelChanged(NMHDR* header, LRESULT* result);
    afx_msg void OnItemExpanding(NMHDR* header, LRESULT* result);
    afx_msg void OnDeleteItem(NMHDR* header, LRESULT* result);
    afx_msg void OnClick(NMHDR* header, LRESULT* result);
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg LRESULT OnShellChange(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnShellChangeDeferred(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnFolderRead(WPARAM wParam, LPARAM lParam);
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    /// Redraw on again and the tree repainted at once.
    void RedrawNow();
    /// Inserts the item of `insert`; frees its record and the child list when it cannot be inserted.
    HTREEITEM InsertRecord(TVINSERTSTRUCT& insert, LPITEMIDLIST child, char* name);
    /// Inserts the subfolders `read` found under `item`; throws as PopulateTree does.
    void FillItem(HTREEITEM item, const TShellFolderRead& read);
    /// Inserts the child `child`, with the attributes `attributes` read for it, of the folder `folder` (of
    /// the absolute list `parentList`) under `parent` after `after`; null for a child the tree does not
    /// show or that could not be inserted. Throws as PopulateTree does.
    HTREEITEM InsertFound(HTREEITEM parent, HTREEITEM after, IShellFolder* folder, LPCITEMIDLIST parentList,
                          LPCITEMIDLIST child, ULONG attributes);
    /// Starts the read of the folder of `item` on a worker and shows the item as being read.
    void ReadLater(HTREEITEM item, const tagTShellItemData* record);
    /// Goes on with the exploration waiting, as far as the folders read allow; the item reached, or null.
    HTREEITEM ContinueExploring();
    /// The list of `path` made from the desktop's folders in the tree, without looking at the disk; null for
    /// a path outside them.
    platform::shell::IdListPtr ExploreTarget(const std::string& path);
    /// Whether `path` lies on a volume known not to answer or in a desktop folder shown as not answering;
    /// never looks at the disk.
    bool OnVolumeNotAnswering(const std::string& path) const;
    /// Reads the desktop's folders again on a worker, unless such a read is still out.
    void RecheckRoots();
    /// Gives the desktop's folders in the tree what `read` found: their names and subfolder buttons, the
    /// folders no longer listed removed and those listed anew inserted.
    void RefreshRoots(HTREEITEM root, const TShellFolderRead& read);
    /// Gives the desktop folder `item` the name and button the desktop `desktop` gives its child `child`
    /// (with the attributes `attributes` read for it) when whether it answers changed.
    void RefreshRoot(HTREEITEM item, IShellFolder* desktop, LPCITEMIDLIST child, ULONG attributes);
    /// Removes the desktop folder `item`, no longer listed; the desktop is selected when the folder shown
    /// lay in it.
    void RemoveRoot(HTREEITEM root, HTREEITEM item);
    /// Takes up the exploration that waits for a volume once the volume answers.
    void ResumeAwaitedExploration();
    /// Runs the recheck timer while a desktop folder does not answer or an exploration waits for one.
    void UpdateRecheckTimer();

    CExplorerMediator* m_pMediator;
    ULONG m_ulRegistration = 0;
    /// The item selected when the last left press came, to tell a click on the shown folder.
    HTREEITEM m_hSelectedAtPress = nullptr;
    CPoint m_pressPoint;
    /// The reads of folders on their way: the worker leaves its answer in the mailbox, which it shares with
    /// the tree, and posts WM_SHELLTREE_FOLDER_READ; an answer for a tree that is gone goes with the mailbox.
    struct TFolderReads;
    std::shared_ptr<TFolderReads> m_reads;
    /// The items waiting for their folder's read, with the number of the read that fills them.
    std::map<HTREEITEM, unsigned> m_reading;
    unsigned m_lastRead = 0;
    /// The path an exploration goes to while it waits for a folder on its way.
    std::optional<std::string> m_exploring;
    /// The desktop's folders shown as not answering.
    std::set<HTREEITEM> m_unavailableRoots;
    /// The desktop's folders (relative lists) that went while they did not answer: a share dropped by its
    /// server, looked for at each read of the desktop until it is mounted again.
    std::vector<platform::shell::IdListPtr> m_goneRoots;
    /// The path of an exploration that ended at the desktop because its volume did not answer: the way is
    /// taken up once the volume answers, unless another folder has been selected meanwhile.
    std::optional<std::string> m_awaitingVolume;
    bool m_recheckOut = false;
    bool m_recheckTimer = false;
};
