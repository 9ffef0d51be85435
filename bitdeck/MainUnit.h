// bitdeck's window: the 16 digital lines of one device in two ports, each with a
// level picture and an "Out" toggle, below the device selector.
#pragma once

#include <DetectUnit.h>
#include <vcl/Buttons.h>
#include <vcl/ComCtrls.h>
#include <vcl/ExtCtrls.h>
#include <vcl/Forms.h>
#include <vcl/ImgList.h>
#include <vcl/StdCtrls.h>

#include "protocol/Shape.h"

#include <array>
#include <cstdint>

constexpr int LineCount = olvane::protocol::kLineCount;

class TMainForm : public vcl::TForm {
public:
    // Builds the whole layout; OnCreate (FormCreate) runs once it exists. The
    // bit labels, pictures and toggles of the lines are named BitLabelA0..B7,
    // LevelImage1..16 and OutButtonA0..B7; the window reaches the pictures and
    // toggles through LevelImageOfLine and OutButtonOfLine.
    explicit TMainForm(vcl::TComponent *AOwner);

    vcl::TPanel *Panel1;
    TDetectFrame *DetectFrame;
    vcl::TButton *DisconnectButton;
    vcl::TButton *ConnectButton;
    vcl::TGroupBox *GroupBox2;
    vcl::TGroupBox *GroupBox3;
    vcl::TStatusBar *MainStatus;
    vcl::TImageList *LevelImages;
    vcl::TTimer *ReadTime;

    void FormCreate(vcl::TObject *Sender);
    void FormDestroy(vcl::TObject *Sender);
    void ConnectButtonClick(vcl::TObject *Sender);
    void DisconnectButtonClick(vcl::TObject *Sender);
    void OutButtonClick(vcl::TObject *Sender);
    void ReadTimeTimer(vcl::TObject *Sender);
    void LevelImageClick(vcl::TObject *Sender);

private:
    void BuildPort(vcl::TGroupBox *group, int port);
    // While a device is connected the poll runs, and only then.
    bool Connected() const { return ReadTime->Enabled(); }
};

extern TMainForm *MainForm;

// Module-level state shared by the window's handlers (one per process).
extern uint32_t DeviceHandle; // of the last ConnectA; kept after Disconnect
extern uint32_t DataWord;     // line levels as last read or written, bit i = line i
// The picture and the toggle of each line, in line order; filled as the window is built.
extern std::array<vcl::TImage *, LineCount> LevelImageOfLine;
extern std::array<vcl::TSpeedButton *, LineCount> OutButtonOfLine;
extern vcl::TBitmap *LowPicture;  // image-list entry 0: a line at level 0
extern vcl::TBitmap *HighPicture; // image-list entry 1: a line at level 1
