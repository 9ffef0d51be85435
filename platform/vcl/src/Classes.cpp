/*
 * Each component joins its owner's list when constructed, and destroying the owner frees whatever
 * that list still holds.
 */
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

TComponent::TComponent(TComponent *AOwner) : FOwner(AOwner) {
    if (FOwner)
        FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    // DestroyComponents loops until its list is empty, so it ends only because each component
    // removes itself here.
    if (FOwner)
        std::erase(FOwner->FComponents, this);
}

void TComponent::SetName(const std::string &name) {
    FName = name;
}

void TComponent::DestroyComponents() {
    // Each one leaves the list as it goes; newest first.
    while (!FComponents.empty())
        FComponents.back()->Free();
}

} // namespace vcl
