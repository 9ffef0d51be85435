// The D/A window: four channel sliders scaled to the device's ranges, a label of
// volts above each, and deferred output of the moved channels.
#pragma once

#include "DetectUnit.h"

#include <vcl/ComCtrls.h>
#include <vcl/ExtCtrls.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

#include "protocol/Shape.h"

#include <array>
#include <cstdint>

constexpr int DACChannelCount = olvane::protocol::kChannelCount;

class TMainForm : public vcl::TForm {
public:
    // Builds the window's components as its layout describes; hidden until shown.
    // Each channel's column (Panel1..Panel4, with the spacers Bevel1..Bevel3
    // between them) holds its label DACLabel0..3 above its slider DACTrack0..3.
    explicit TMainForm(vcl::TComponent *AOwner);

    vcl::TPanel *Panel5;
    TDetectFrame *DetectFrame;
    vcl::TButton *ConnectButton;
    vcl::TButton *DisconnectButton;
    vcl::TGroupBox *DAGroup;
    vcl::TStatusBar *MainStatus;
    vcl::TTimer *SendTime;

    void FormCreate(vcl::TObject *Sender);
    void FormDestroy(vcl::TObject *Sender);
    void ConnectButtonClick(vcl::TObject *Sender);
    void DisconnectButtonClick(vcl::TObject *Sender);
    void DACTrackChange(vcl::TObject *Sender);
    void SendTimeTimer(vcl::TObject *Sender);

    // The channels' labels and sliders in channel order, and the channels
    // changed since the last send.
    std::array<vcl::TLabel *, DACChannelCount> DACLabels{};
    std::array<vcl::TTrackBar *, DACChannelCount> DACTracks{};
    std::array<bool, DACChannelCount> DACPending{};
};

// The window of the program, made by Application->CreateForm.
extern TMainForm *MainForm;

// The connected device; 0 when not connected.
extern uint32_t DeviceHandle;
