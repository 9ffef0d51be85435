#include "vcl/Classes.h"

#include <algorithm>

namespace vcl {

void TObject::Free() {
    if (!FDestroying) {
        FDestroying = true;
        BeforeDestruction();
    }
    delete this;
}

TNotifyEvent::TNotifyEvent(Function function) : FFunction(std::move(function)) {
    if (FFunction) {
        FIdentity = std::make_shared<const int>(0);
        FData = FIdentity.get();
    }
}

TComponent::TComponent(TComponent *AOwner) {
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::SetName(const std::string &name) {
    FName = name;
}

TComponent *TComponent::FindComponent(const std::string &name) const {
    for (TComponent *component : FComponents)
        if (component->Name() == name)
            return component;
    return nullptr;
}

void TComponent::DestroyComponents() {
    // Each one leaves the list as it goes; newest first.
    while (!FComponents.empty())
        FComponents.back()->Free();
}

void TComponent::InsertComponent(TComponent *component) {
    component->FOwner = this;
    FComponents.push_back(component);
}

void TComponent::RemoveComponent(TComponent *component) {
    auto it = std::find(FComponents.begin(), FComponents.end(), component);
    if (it != FComponents.end())
        FComponents.erase(it);
    component->FOwner = nullptr;
}

int TStrings::IndexOf(const std::string &text) const {
    for (int i = 0; i < Count(); ++i)
        if (Strings(i) == text)
            return i;
    return -1;
}

} // namespace vcl
