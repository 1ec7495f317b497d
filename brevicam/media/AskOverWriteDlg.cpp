/*
 * Shows the skinned overwrite prompt and turns the button pressed into an EOverwriteAnswer. Ask
 * stores the file name and text id that OnInitDialog lays into the label, then runs the dialog
 * modally. Each button stores its answer through Answer, while Escape leaves OVERWRITE_CANCEL.
 * AskFromAnyThread builds and runs a fresh dialog on the user-interface thread through
 * CallOnUiThread. A process-wide script guarded by g_scriptLock lets tests answer prompts without
 * a window: both ways of asking consult ScriptedAnswer first, and each prompt answered that way is
 * recorded in g_shown.
 */
#include "brevicam/media/AskOverWriteDlg.h"

#include "brevicam/core/Params.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/media/TextButtonStyle.h"
#include "platform/window/Extras.h"
#include "resources/brevicam/resource.h"

#include <deque>
#include <mutex>
#include <optional>

namespace
{
constexpr int kButtonWidth = 112;
constexpr int kButtonHeight = 44;
constexpr int kButtonTop = 210;
constexpr int kLabelWidth = 530;
constexpr int kLabelHeight = 69;
// The skin's layout: the title strip, then the paper panel with the emblem above the question, then the row
// of answers. The three lines of the question sit under the emblem, the pair centred in the panel.
constexpr RECT kTitleRect{20, 8, 420, 32};
constexpr int kLabelTop = 122;
// Five buttons fill the row; without Cancel the four others spread out.
constexpr int kFiveLeft = 14;
// With a step of 116 the five buttons start at 14, 130, 246, 362 and 478, and the row ends at 590.
constexpr int kFiveStep = kButtonWidth + 4;
// Without Cancel the four buttons start at 55, 175, 295 and 415, so the row ends at 527.
constexpr int kFourLeft = 55;
constexpr int kFourStep = 120;
const UINT kWideImages[4] = {IDP_WIDE_BUTTON, IDP_WIDE_BUTTON_HOVER, IDP_WIDE_BUTTON_PRESSED,
                             IDP_WIDE_BUTTON_DISABLED};
constexpr COLORREF kText = RGB(0x33, 0x33, 0x33);
constexpr COLORREF kTitleText = RGB(0xFF, 0xFF, 0xFF);

std::mutex g_scriptLock;
// Unset while prompts are shown for real; once set, even with no answers left, it answers every
// prompt without a window.
std::optional<std::deque<EOverwriteAnswer>> g_script;
// The prompts answered from the script, oldest first; emptied whenever scripting starts or ends.
std::vector<CAskOverWriteDlg::ShownPrompt> g_shown;

/// The scripted answer of a prompt, recorded; nothing while prompts are shown for real.
std::optional<EOverwriteAnswer> ScriptedAnswer(HWND owner, const CString& fileName, UINT textId,
                                               BOOL noCancel)
{
    std::lock_guard lock(g_scriptLock);
    if (!g_script)
        return std::nullopt;
    g_shown.push_back({owner, fileName.Str(), textId, noCancel != FALSE});
    // A used-up script still records the prompt and answers cancel, so a test that gave too few
    // answers sees the extra prompts in g_shown.
    if (g_script->empty())
        return OVERWRITE_CANCEL;
    const EOverwriteAnswer answer = g_script->front();
    g_script->pop_front();
    return answer;
}

CString LoadText(UINT id)
{
    CString text;
    text.LoadString(AppResourceInstance(), id);
    return text;
}
} // namespace

BEGIN_MESSAGE_MAP(CAskOverWriteDlg, CTransparentDialogBase)
ON_BN_CLICKED(IDC_OVERWRITE_YES, OnYes)
ON_BN_CLICKED(IDC_OVERWRITE_YES_ALL, OnYesToAll)
ON_BN_CLICKED(IDC_OVERWRITE_NO, OnNo)
ON_BN_CLICKED(IDC_OVERWRITE_NO_ALL, OnNoToAll)
ON_BN_CLICKED(IDC_OVERWRITE_CANCEL, OnCancelButton)
END_MESSAGE_MAP()

CAskOverWriteDlg::CAskOverWriteDlg(BOOL noCancel, CWnd* parent)
    : CTransparentDialogBase(IDP_ASK_OVERWRITE_BACKGROUND, IDD_ASK_OVERWRITE, parent, TRUE),
      m_bNoCancel(noCancel)
{
}

EOverwriteAnswer CAskOverWriteDlg::Ask(CString fileName, UINT textId)
{
    CWnd* owner = GetParent();
    if (auto scripted = ScriptedAnswer(owner ? owner->GetSafeHwnd() : nullptr, fileName, textId, m_bNoCancel))
        return *scripted;
    m_strFileName = fileName;
    m_nTextId = textId;
    // Cancel until a button handler stores another answer, so a dialog that ends without one
    // returns cancel.
    m_nAnswer = OVERWRITE_CANCEL;
    DoModal();
    return static_cast<EOverwriteAnswer>(m_nAnswer);
}

EOverwriteAnswer CAskOverWriteDlg::AskFromAnyThread(BOOL noCancel, CWnd* parent, const CString& fileName,
                                                    UINT textId)
{
    if (auto scripted = ScriptedAnswer(parent ? parent->GetSafeHwnd() : nullptr, fileName, textId, noCancel))
        return *scripted;
    // Stays cancel when the call on the user-interface thread does not run the lambda, or when it
    // finds the owner gone.
    EOverwriteAnswer answer = OVERWRITE_CANCEL;
    // Only the handle is read on the calling thread; the lambda checks it with IsWindow before
    // building the dialog.
    const HWND owner = parent ? parent->GetSafeHwnd() : nullptr;
    platform::window::CallOnUiThread(
        [&]
        {
            // A worker may ask for a window that has gone meanwhile: nobody is left to answer, and the
            // copy it asks for stops as cancelled.
            if (owner && !::IsWindow(owner))
                return;
            CAskOverWriteDlg prompt(noCancel, parent);
            answer = prompt.Ask(fileName, textId);
        });
    return answer;
}

void CAskOverWriteDlg::DoDataExchange(CDataExchange* dx)
{
    CTransparentDialogBase::DoDataExchange(dx);
    DDX_Control(dx, IDC_OVERWRITE_YES, m_btnYes);
    DDX_Control(dx, IDC_OVERWRITE_YES_ALL, m_btnYesToAll);
    DDX_Control(dx, IDC_OVERWRITE_NO, m_btnNo);
    DDX_Control(dx, IDC_OVERWRITE_NO_ALL, m_btnNoToAll);
    DDX_Control(dx, IDC_OVERWRITE_CANCEL, m_btnCancel);
    DDX_Control(dx, IDC_OVERWRITE_TEXT, m_label);
    DDX_Control(dx, IDC_OVERWRITE_TITLE, m_title);
}

BOOL CAskOverWriteDlg::OnInitDialog()
{
    CTransparentDialogBase::OnInitDialog();
    CRect client;
    GetClientRect(&client);
    // Centred across the client width: a client 600 pixels wide gives (600 - 530) / 2 = 35 as the
    // label's left.
    m_label.MoveWindow((client.Width() - kLabelWidth) / 2, kLabelTop, kLabelWidth, kLabelHeight);
    m_label.SetFontBold(TRUE);
    m_label.SetFontName("Arial");

    // Titled with the product's name like the program's message boxes, on the strip and for the desktop.
    const CString title = CParams::GetAppTitle();
    SetWindowText(title.GetString());
    if (HWND layered = GetLayeredWindow())
        ::SetWindowText(layered, title.GetString());
    m_title.MoveWindow(&kTitleRect);
    m_title.SetFontSize(14);
    m_title.SetTextColor(kTitleText, 255);
    m_title.SetFontBold(TRUE);
    m_title.SetTransparent(TRUE);
    m_title.SetFontFace("Arial", TRUE);
    m_title.SetText(title);

    const struct
    {
        CGdipButton* button;
        UINT caption;
    } buttons[] = {{&m_btnYes, IDS_YES},
                   {&m_btnYesToAll, IDS_YES_TO_ALL},
                   {&m_btnNo, IDS_NO},
                   {&m_btnNoToAll, IDS_NO_TO_ALL},
                   {&m_btnCancel, IDS_CANCEL}};
    int index = 0;
    for (const auto& b : buttons)
    {
        b.button->SetWindowPos(nullptr, kFiveLeft + kFiveStep * index, kButtonTop, kButtonWidth,
                               kButtonHeight, SWP_NOZORDER);
        // All five are sized and styled here, Cancel too; the layout without Cancel below only
        // hides it and moves the other four.
        StyleTextButton(*b.button, LoadText(b.caption), kWideImages);
        ++index;
    }
    if (m_bNoCancel)
    {
        m_btnCancel.ShowWindow(SW_HIDE);
        index = 0;
        // SWP_NOSIZE keeps the width and height set in the first loop.
        for (CGdipButton* b : {&m_btnYes, &m_btnYesToAll, &m_btnNo, &m_btnNoToAll})
            b->SetWindowPos(nullptr, kFourLeft + kFourStep * index++, kButtonTop, 0, 0,
                            SWP_NOZORDER | SWP_NOSIZE);
    }

    m_label.SetFontSize(9);
    m_label.SetTransparent(TRUE);
    m_label.SetTextColor(kText, 255);
    m_label.SetFontBold(TRUE);
    // The file name is shortened to fit the label before it replaces the string's "%s".
    m_label.SetText(LoadStringWithText(m_nTextId, CParams::EllipsizeText(m_strFileName, m_label)));

    // Reset again, so that a dialog run through DoModal directly, without Ask, also answers cancel
    // by default.
    m_nAnswer = OVERWRITE_CANCEL;
    m_btnYesToAll.EnableWindow(TRUE);
    m_btnNoToAll.EnableWindow(TRUE);
    // Over the window that opened it (or the screen's middle); the layered background follows.
    CenterWindow(GetParent());
    return TRUE;
}

void CAskOverWriteDlg::Answer(EOverwriteAnswer answer)
{
    m_nAnswer = answer;
    // The answer is stored before the modal loop is ended, because Ask reads m_nAnswer only after
    // DoModal returns.
    CTransparentDialogBase::OnOK();
}

void CAskOverWriteDlg::OnYes()
{
    Answer(OVERWRITE_YES);
}

void CAskOverWriteDlg::OnYesToAll()
{
    Answer(OVERWRITE_YES_ALL);
}

void CAskOverWriteDlg::OnNo()
{
    Answer(OVERWRITE_NO);
}

void CAskOverWriteDlg::OnNoToAll()
{
    Answer(OVERWRITE_NO_ALL);
}

void CAskOverWriteDlg::OnCancelButton()
{
    Answer(OVERWRITE_CANCEL);
}

void CAskOverWriteDlg::OnCancel()
{
    // Escape and the close box come here, not through OnCancelButton, and answer cancel as well.
    m_nAnswer = OVERWRITE_CANCEL;
    CTransparentDialogBase::OnCancel();
}

void CAskOverWriteDlg::SetScriptedAnswers(std::vector<EOverwriteAnswer> answers)
{
    std::lock_guard lock(g_scriptLock);
    // The answers are consumed from the front by ScriptedAnswer; clearing g_shown starts a fresh
    // record.
    g_script.emplace(answers.begin(), answers.end());
    g_shown.clear();
}

void CAskOverWriteDlg::ClearScriptedAnswers()
{
    std::lock_guard lock(g_scriptLock);
    g_script.reset();
    g_shown.clear();
}

std::vector<CAskOverWriteDlg::ShownPrompt> CAskOverWriteDlg::ScriptedPrompts()
{
    std::lock_guard lock(g_scriptLock);
    // A copy is taken under the lock, so the caller can read it while other threads go on asking.
    return g_shown;
}
