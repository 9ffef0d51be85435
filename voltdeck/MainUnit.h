// The D/A window: four channel sliders scaled to the device's ranges, a label of
// volts above each, and deferred output of the moved channels.
#pragma once

#include "DetectUnit.h"

#include <vcl/ComCtrls.h>
#include <vcl/ExtCtrls.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

#include <array>
#include <cstdint>

constexpr int DACChannelCount = 4;

class TMainForm : public vcl::TForm {
public:
    // Builds the window's components as its layout describes; hidden until shown.
    explicit TMainForm(vcl::TComponent *AOwner);
    ~TMainForm() override;

    vcl::TPanel *Panel5;
    TDetectFrame *DetectFrame;
    vcl::TButton *ConnectButton;
    vcl::TButton *DisconnectButton;
    vcl::TGroupBox *DAGroup;
    vcl::TPanel *Panel1;
    vcl::TBevel *Bevel1;
    vcl::TPanel *Panel2;
    vcl::TBevel *Bevel2;
    vcl::TPanel *Panel3;
    vcl::TBevel *Bevel3;
    vcl::TPanel *Panel4;
    vcl::TLabel *DACLabel0;
    vcl::TLabel *DACLabel1;
    vcl::TLabel *DACLabel2;
    vcl::TLabel *DACLabel3;
    vcl::TTrackBar *DACTrack0;
    vcl::TTrackBar *DACTrack1;
    vcl::TTrackBar *DACTrack2;
    vcl::TTrackBar *DACTrack3;
    vcl::TStatusBar *MainStatus;
    vcl::TTimer *SendTime;

    void FormCreate(vcl::TObject *Sender);
    void FormDestroy(vcl::TObject *Sender);
    void ConnectButtonClick(vcl::TObject *Sender);
    void DisconnectButtonClick(vcl::TObject *Sender);
    void DACTrackChange(vcl::TObject *Sender);
    void SendTimeTimer(vcl::TObject *Sender);

    // Channel tables in channel order, and the channels changed since the last send.
    const std::array<vcl::TLabel *, DACChannelCount> &Labels() const { return DACLabels; }
    const std::array<vcl::TTrackBar *, DACChannelCount> &Tracks() const { return DACTracks; }
    const std::array<bool, DACChannelCount> &Pending() const { return DACPending; }

private:
    std::array<vcl::TLabel *, DACChannelCount> DACLabels{};
    std::array<vcl::TTrackBar *, DACChannelCount> DACTracks{};
    std::array<bool, DACChannelCount> DACPending{};
};

// The window of the program; null when none exists.
extern TMainForm *MainForm;

// The connected device; 0 when not connected.
extern uint32_t DeviceHandle;
