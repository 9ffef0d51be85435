#include "MainUnit.h"

#include "LevelPictures.h"

#include <ConnectHost.h>
#include <ErrorText.h>
#include <Olvane.h>

#include <QImage>

#include <string>
#include <utility>

using namespace vcl;

TMainForm *MainForm = nullptr;

uint32_t DeviceHandle = 0;
uint32_t DataWord = 0;
std::array<TImage *, LineCount> LevelImageOfLine{};
std::array<TSpeedButton *, LineCount> OutButtonOfLine{};
TBitmap *LowPicture = nullptr;
TBitmap *HighPicture = nullptr;

namespace {

bool RefreshAll = false; // the next successful poll redraws every line

constexpr int BitsPerPort = 8;
constexpr int CellSize = 24;  // pictures and toggles are 24 x 24, one column per bit
constexpr int Bit0Left = 176; // bit 0 stands rightmost, bit 7 leftmost
constexpr uint32_t LengthWord = OLVANE_LINE_WORD_SIZE;
constexpr uint32_t LinesMask = (1u << OLVANE_LINE_COUNT) - 1; // the bits past them are never lines

// Each toggle of a port has a group index of its own, so each latches by itself.
int ToggleGroupIndex(int port, int bit) {
    return bit == 0 ? 1 + port : 2 + bit;
}

void AddPicture(TImageList *list, bitdeck::LevelPicture entry) {
    TBitmap bitmap;
    bitmap.Image() = bitdeck::DrawLevelPicture(entry);
    list->Add(bitmap);
}

void ShowLevel(int line, bool high) {
    TImage *image = LevelImageOfLine[line];
    image->Picture()->Assign(high ? HighPicture : LowPicture);
    image->SetAccessibleDescription(high ? "high" : "low");
}

void EmptyPictures() {
    for (TImage *image : LevelImageOfLine) {
        image->Picture()->Assign(nullptr);
        image->SetAccessibleDescription("");
    }
}

// Connect and Disconnect share one place in the top panel; one of them shows.
TButton *NewConnectionButton(TMainForm *form, const char *name, const char *caption,
                             TNotifyEvent onClick, bool visible) {
    TButton *button = CreateControl<TButton>(form, form->Panel1, name);
    button->SetVisible(visible);
    button->SetBounds(248, 8, 64, 32);
    button->SetCaption(caption);
    button->SetOnClick(std::move(onClick));
    return button;
}

TGroupBox *NewPortGroup(TMainForm *form, const char *name, int top, const char *caption) {
    TGroupBox *group = CreateControl<TGroupBox>(form, form, name);
    group->SetBounds(0, top, 320, 96);
    group->SetAlign(alTop);
    group->SetCaption(caption);
    return group;
}

int LineOf(TObject *sender) {
    return static_cast<int>(static_cast<TComponent *>(sender)->Tag());
}

void ShowFailure(TStatusBar *status, uint32_t code, FailedCall call) {
    status->SetSimpleText(StatusMessage(code, call));
}

// Sets toggle `line` from a direction word (bit 0 = output) without running its OnClick.
void SetOutButton(int line, uint32_t direction) {
    TSpeedButton *toggle = OutButtonOfLine[line];
    const TNotifyEvent saved = toggle->OnClick();
    toggle->SetOnClick({});
    toggle->SetDown((direction & (1u << line)) == 0);
    toggle->SetOnClick(saved);
    // The keyboard reaches the pictures whose click sets a level: the outputs'.
    LevelImageOfLine[line]->SetTabStop(toggle->Down());
}

// A failed read leaves every toggle as it was (the direction last read, or the
// user's clicks since): showing a guess would make the next click send it.
void ShowDirection() {
    uint32_t length = LengthWord;
    uint32_t direction = 0;
    if (DIO_ReadDirection(DeviceHandle, &length, &direction) != 0)
        return;
    for (int line = 0; line < LineCount; ++line)
        SetOutButton(line, direction);
}

} // namespace

TMainForm::TMainForm(TComponent *AOwner) : TForm(AOwner) {
    SetName("MainForm");
    SetCaption("Digital I/O");
    SetClientWidth(320);
    SetClientHeight(272);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);
    SetOnCreate(TNotifyEvent(this, &TMainForm::FormCreate));
    SetOnDestroy(TNotifyEvent(this, &TMainForm::FormDestroy));

    Panel1 = CreateControl<TPanel>(this, this, "Panel1");
    Panel1->SetBounds(0, 0, 320, 41);
    Panel1->SetAlign(alTop);
    Panel1->SetBevelOuter(bvNone);

    DetectFrame = CreateControl<TDetectFrame>(this, Panel1, "DetectFrame");
    DetectFrame->SetBounds(0, 0, 240, 41);
    DetectFrame->SetAlign(alLeft);
    DetectFrame->DeviceGroup->SetBounds(0, 0, 240, 41);
    DetectFrame->HostCombo->SetTop(16);
    DetectFrame->HostCombo->SetWidth(152);
    DetectFrame->RedetectButton->SetLeft(159);
    DetectFrame->RedetectButton->SetTop(16);
    DetectFrame->RedetectButton->SetWidth(72);

    DisconnectButton =
        NewConnectionButton(this, "DisconnectButton", "Disconnect",
                            TNotifyEvent(this, &TMainForm::DisconnectButtonClick), false);
    ConnectButton = NewConnectionButton(this, "ConnectButton", "Connect",
                                        TNotifyEvent(this, &TMainForm::ConnectButtonClick), true);
    ConnectButton->SetDefault(true); // Enter in the host field connects

    GroupBox2 = NewPortGroup(this, "GroupBox2", 41, "Port A");
    BuildPort(GroupBox2, 0);
    GroupBox3 = NewPortGroup(this, "GroupBox3", 137, "Port B");
    BuildPort(GroupBox3, 1);

    MainStatus = CreateControl<TStatusBar>(this, this, "MainStatus");
    MainStatus->SetBounds(0, 253, 320, 19);
    MainStatus->SetAlign(alBottom);
    MainStatus->SetSimplePanel(true);

    LevelImages = Create<TImageList>(this);
    LevelImages->SetName("LevelImages");
    LevelImages->SetWidth(bitdeck::LevelPictureSize);
    LevelImages->SetHeight(bitdeck::LevelPictureSize);
    AddPicture(LevelImages, bitdeck::LevelPicture::Low);
    AddPicture(LevelImages, bitdeck::LevelPicture::High);

    ReadTime = Create<TTimer>(this);
    ReadTime->SetName("ReadTime");
    ReadTime->SetEnabled(false);
    ReadTime->SetInterval(100);
    ReadTime->SetOnTimer(TNotifyEvent(this, &TMainForm::ReadTimeTimer));
}

void TMainForm::BuildPort(TGroupBox *group, int port) {
    const char *const portName = port == 0 ? "A" : "B";
    for (int bit = 0; bit < BitsPerPort; ++bit) {
        const int line = port * BitsPerPort + bit;
        const int left = Bit0Left - CellSize * bit;
        const std::string digit = std::to_string(bit);

        TLabel *label =
            CreateControl<TLabel>(this, group, std::string("BitLabel") + portName + digit);
        label->SetAutoSize(false);
        label->SetBounds(left, 16, CellSize, 13);
        label->SetAlignment(taCenter);
        label->SetLayout(tlCenter);
        label->SetCaption(digit);

        TImage *image = CreateControl<TImage>(this, group, "LevelImage" + std::to_string(line + 1));
        LevelImageOfLine[line] = image;
        image->SetBounds(left, 32, CellSize, CellSize);
        image->SetTag(line);
        image->SetAccessibleName("Line " + std::to_string(line));
        image->SetOnClick(TNotifyEvent(this, &TMainForm::LevelImageClick));

        TSpeedButton *toggle =
            CreateControl<TSpeedButton>(this, group, std::string("OutButton") + portName + digit);
        OutButtonOfLine[line] = toggle;
        toggle->SetBounds(left, 64, CellSize, CellSize);
        toggle->SetCaption("Out");
        toggle->SetTag(line);
        toggle->SetAllowAllUp(true);
        toggle->SetGroupIndex(ToggleGroupIndex(port, bit));
        toggle->SetAccessibleName("Out " + std::to_string(line));
        toggle->SetOnClick(TNotifyEvent(this, &TMainForm::OutButtonClick));
    }
}

void TMainForm::FormCreate(TObject *) {
    LowPicture = new TBitmap;
    HighPicture = new TBitmap;
    // Whichever of the two is visible fills the right of the top panel.
    ConnectButton->SetAlign(alRight);
    DisconnectButton->SetAlign(alRight);
    LevelImages->GetBitmap(0, *LowPicture);
    LevelImages->GetBitmap(1, *HighPicture);
    RefreshAll = true;
}

void TMainForm::FormDestroy(TObject *) {
    // No Disconnect and no timer stop: a device still connected stays so until
    // the process ends, and the timer goes with the window.
    FreeAndNil(LowPicture);
    FreeAndNil(HighPicture);
}

void TMainForm::ConnectButtonClick(TObject *) {
    DeviceHandle = ConnectHost(DetectFrame, ConnectButton, MainStatus);
    if (DeviceHandle == 0)
        return;
    ShowDirection();
    RefreshAll = true;
    ReadTime->SetEnabled(true);
    DisconnectButton->Show();
}

void TMainForm::DisconnectButtonClick(TObject *) {
    DisconnectButton->Hide();
    ReadTime->SetEnabled(false);
    Disconnect(DeviceHandle);
    EmptyPictures();
    ConnectButton->Show();
}

void TMainForm::ReadTimeTimer(TObject *) {
    ShowDirection();
    const uint32_t oldWord = DataWord;
    uint32_t length = LengthWord;
    const uint32_t result = DIO_ReadAll(DeviceHandle, &length, &DataWord);
    if (result != 0) {
        EmptyPictures();
        ShowFailure(MainStatus, result, FailedCall::DIO_ReadAll);
        RefreshAll = true; // the emptied pictures come back at the next good poll
        return;
    }
    uint32_t changed = oldWord ^ DataWord;
    if (RefreshAll) {
        changed = ~0u; // every line counts as changed
        RefreshAll = false;
    }
    for (int line = 0; line < LineCount; ++line)
        if (changed & (1u << line))
            ShowLevel(line, (DataWord & (1u << line)) != 0);
}

// A click while no device is connected is ignored: no call ever goes out with
// handle 0 or with a handle already passed to Disconnect.
void TMainForm::LevelImageClick(TObject *Sender) {
    if (!Connected())
        return;
    DataWord ^= 1u << LineOf(Sender);
    uint32_t length = LengthWord;
    const uint32_t result = DIO_WriteAll(DeviceHandle, &length, &DataWord);
    if (result != 0)
        ShowFailure(MainStatus, result, FailedCall::DIO_WriteAll);
    RefreshAll = true;
}

void TMainForm::OutButtonClick(TObject *Sender) {
    const int clicked = LineOf(Sender);
    if (!Connected()) {
        // Ignored as a picture click is; the toggle goes back to what it showed
        // before the click, the device's direction as last read.
        const uint32_t before = OutButtonOfLine[clicked]->Down() ? 1u << clicked : 0u;
        SetOutButton(clicked, before);
        return;
    }
    uint32_t mask = LinesMask;
    for (int line = 0; line < LineCount; ++line)
        if (OutButtonOfLine[line]->Down())
            mask &= ~(1u << line);
    DataWord |= 1u << clicked;
    uint32_t length = LengthWord;
    const uint32_t result = DIO_Configure(DeviceHandle, &length, &DataWord, &mask);
    if (result != 0)
        ShowFailure(MainStatus, result, FailedCall::DIO_Configure);
    RefreshAll = true;
}
