#include "MainUnit.h"

#include "ChannelVolts.h"
#include "ConnectHost.h"
#include "Olvane.h"
#include "RangeScale.h"

#include <string>

using namespace vcl;

TMainForm *MainForm = nullptr;
uint32_t DeviceHandle = 0;

namespace {

// Slider range before the device reports one, and whenever the query fails: +10 V ... -10 V.
constexpr int FallbackMin = -10000;
constexpr int FallbackMax = 10000;
constexpr int ColumnWidth = 40;
constexpr int SpacerWidth = 8;
constexpr int LabelHeight = 32;
constexpr unsigned SendDelayMs = 100;

TPanel *MakePanel(TComponent *owner, TWinControl *parent, const std::string &name) {
    TPanel *panel = CreateControl<TPanel>(owner, parent, name);
    panel->SetBevelOuter(bvNone);
    panel->SetCaption("");
    return panel;
}

} // namespace

TMainForm::TMainForm(TComponent *AOwner) : TForm(AOwner) {
    SetName("MainForm");
    SetCaption("D/A");
    SetClientWidth(336);
    SetClientHeight(512);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);

    Panel5 = MakePanel(this, this, "Panel5");
    Panel5->SetBounds(0, 0, 336, 48);
    Panel5->SetAlign(alTop);

    DetectFrame = CreateControl<TDetectFrame>(this, Panel5, "DetectFrame");
    DetectFrame->SetHeight(48);
    DetectFrame->SetAlign(alLeft);
    DetectFrame->SetTabOrder(2);
    DetectFrame->DeviceGroup->SetBounds(0, 0, 256, 48);
    DetectFrame->HostCombo->SetTop(16);
    DetectFrame->RedetectButton->SetTop(16);

    ConnectButton = CreateControl<TButton>(this, Panel5, "ConnectButton");
    ConnectButton->SetBounds(264, 8, 64, 32);
    ConnectButton->SetCaption("Connect");
    ConnectButton->SetTabOrder(0);
    ConnectButton->SetDefault(true); // Enter in the host field connects
    ConnectButton->SetOnClick(TNotifyEvent(this, &TMainForm::ConnectButtonClick));

    DisconnectButton = CreateControl<TButton>(this, Panel5, "DisconnectButton");
    DisconnectButton->SetBounds(264, 8, 64, 32);
    DisconnectButton->SetCaption("Disconnect");
    DisconnectButton->SetTabOrder(1);
    DisconnectButton->SetVisible(false);
    DisconnectButton->SetOnClick(TNotifyEvent(this, &TMainForm::DisconnectButtonClick));

    MainStatus = CreateControl<TStatusBar>(this, this, "MainStatus");
    MainStatus->SetBounds(0, 493, 336, 19);
    MainStatus->SetAlign(alBottom);
    MainStatus->SetSimplePanel(true);

    DAGroup = CreateControl<TGroupBox>(this, this, "DAGroup");
    DAGroup->SetVisible(false);
    DAGroup->SetBounds(0, 48, 336, 445);
    DAGroup->SetAlign(alClient);
    DAGroup->SetCaption("D/A");

    // Columns left to right: Panel1, Bevel1, Panel2, Bevel2, Panel3, Bevel3, Panel4.
    // Aligned-left controls line up in the order of their Left, so each gets its place.
    const int innerLeft = TGroupBox::GroupBoxFrameInset;
    const int innerTop = TGroupBox::GroupBoxCaptionInset;
    const int columnHeight = 445 - innerTop - TGroupBox::GroupBoxFrameInset;
    for (int channel = 0; channel < DACChannelCount; ++channel) {
        const std::string digit = std::to_string(channel);
        const int left = innerLeft + channel * (ColumnWidth + SpacerWidth);
        if (channel > 0) {
            TBevel *spacer = CreateControl<TBevel>(this, DAGroup, "Bevel" + digit);
            spacer->SetShape(bsSpacer);
            spacer->SetBounds(left - SpacerWidth, innerTop, SpacerWidth, columnHeight);
            spacer->SetAlign(alLeft);
        }
        TPanel *column = MakePanel(this, DAGroup, "Panel" + std::to_string(channel + 1));
        column->SetBounds(left, innerTop, ColumnWidth, columnHeight);
        column->SetAlign(alLeft);

        TLabel *label = CreateControl<TLabel>(this, column, "DACLabel" + digit);
        label->SetAutoSize(false);
        label->SetBounds(0, 0, ColumnWidth, LabelHeight);
        label->SetAlign(alTop);
        label->SetAlignment(taCenter);
        label->SetLayout(tlBottom);
        label->SetCaption(digit + "\r\n");
        label->SetAccessibleName("Channel " + digit + " voltage");
        DACLabels[channel] = label;

        TTrackBar *track = CreateControl<TTrackBar>(this, column, "DACTrack" + digit);
        track->SetOrientation(trVertical);
        track->SetBounds(0, LabelHeight, ColumnWidth, columnHeight - LabelHeight);
        track->SetAlign(alClient);
        track->SetMin(FallbackMin);
        track->SetMax(FallbackMax);
        track->SetPosition(0);
        track->SetPageSize(1000);
        track->SetLineSize(1);
        track->SetFrequency(1000);
        track->SetTickMarks(tmBoth);
        track->SetTag(channel);
        track->SetAccessibleName("Channel " + digit);
        track->SetOnChange(TNotifyEvent(this, &TMainForm::DACTrackChange));
        DACTracks[channel] = track;
    }

    SendTime = Create<TTimer>(this);
    SendTime->SetName("SendTime");
    SendTime->SetEnabled(false);
    SendTime->SetInterval(SendDelayMs);
    SendTime->SetOnTimer(TNotifyEvent(this, &TMainForm::SendTimeTimer));

    SetOnCreate(TNotifyEvent(this, &TMainForm::FormCreate));
    SetOnDestroy(TNotifyEvent(this, &TMainForm::FormDestroy));
}

void TMainForm::FormCreate(TObject *) {
    ConnectButton->SetAlign(alRight);
    DisconnectButton->SetAlign(alRight);
}

void TMainForm::FormDestroy(TObject *) {
    if (DisconnectButton->Visible())
        DisconnectButton->Click();
}

void TMainForm::ConnectButtonClick(TObject *) {
    DeviceHandle = ConnectHost(DetectFrame, ConnectButton, MainStatus);
    if (DeviceHandle == 0)
        return;
    for (int channel = 0; channel < DACChannelCount; ++channel) {
        TTrackBar *track = DACTracks[channel];
        // Position first: it is kept inside the previous range until the range changes.
        track->SetPosition(0);
        track->SetMin(FallbackMin);
        track->SetMax(FallbackMax);
        double low = 0.0;
        double high = 0.0;
        if (DAC_GetRange(DeviceHandle, channel, 0, &low, &high) == 0) {
            // The top (Min) is the highest voltage. An end that is not a number
            // leaves the whole channel at the fallback range, as a failed query does.
            const auto top = RangeEndPosition(high);
            const auto bottom = RangeEndPosition(low);
            if (top && bottom) {
                track->SetMin(*top);
                track->SetMax(*bottom);
            }
        }
        DACTrackChange(track);
    }
    DAGroup->Show();
    DisconnectButton->Show();
    DAC_OutputV(DeviceHandle, -1, 0.0); // every output at 0 V before they are enabled
    DAC_Enable(DeviceHandle);
    // The set-up above marked channels and started the timer; a connect sends no
    // voltage of its own per channel.
    DACPending.fill(false);
    SendTime->SetEnabled(false);
}

void TMainForm::DisconnectButtonClick(TObject *) {
    DisconnectButton->Hide();
    DAGroup->Hide();
    // A send still pending is dropped, so that no output call ever goes
    // out with a closed handle or with 0 (the library is not to be relied on to
    // accept either). The device keeps the voltages it last received.
    SendTime->SetEnabled(false);
    DACPending.fill(false);
    Disconnect(DeviceHandle);
    DeviceHandle = 0;
    ConnectButton->Show();
}

void TMainForm::DACTrackChange(TObject *Sender) {
    auto *track = dynamic_cast<TTrackBar *>(Sender);
    if (!track || track->Tag() < 0 || track->Tag() >= DACChannelCount)
        return;
    const int channel = static_cast<int>(track->Tag());
    DACPending[channel] = true;
    const std::string volts = VoltageText(track->Position(), LocaleDecimalSeparator()) + "V";
    DACLabels[channel]->SetCaption(std::to_string(channel) + "\r\n" + volts);
    DACLabels[channel]->SetAccessibleDescription(volts); // the name says the channel
    // Restart: the count of the one shared timer begins afresh at every change.
    SendTime->SetEnabled(false);
    SendTime->SetEnabled(true);
}

void TMainForm::SendTimeTimer(TObject *) {
    SendTime->SetEnabled(false);
    // Disconnect drops pending sends; the test of the handle keeps it so should
    // anything else ever mark a channel while no device is connected.
    if (DeviceHandle != 0) {
        for (int channel = 0; channel < DACChannelCount; ++channel)
            if (DACPending[channel])
                DAC_OutputV(DeviceHandle, channel, PositionVolts(DACTracks[channel]->Position()));
    }
    DACPending.fill(false);
}
