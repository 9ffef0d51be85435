// Objects, components with owners, and notification events.
//
// Lifetime: create components with Create<T>(owner) so that AfterConstruction
// runs once the most-derived constructor has finished; destroy them with
// Free()/FreeAndNil (or let the owner do it), so that BeforeDestruction runs
// while the whole object still exists. A plain delete skips BeforeDestruction.
#ifndef VCL_CLASSES_H
#define VCL_CLASSES_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vcl {

class TObject {
public:
    TObject() = default;
    TObject(const TObject &) = delete;
    TObject &operator=(const TObject &) = delete;
    virtual ~TObject() = default;

    // Runs after the most-derived constructor (through Create<T> or CreateForm).
    virtual void AfterConstruction() {}
    // Runs before the destructors, through Free(); at most once.
    virtual void BeforeDestruction() {}

    // BeforeDestruction, then delete.
    void Free();

private:
    bool FDestroying = false;
};

// new T(args...), then AfterConstruction().
template <class T, class... Args> T *Create(Args &&...args) {
    T *object = new T(std::forward<Args>(args)...);
    object->AfterConstruction();
    return object;
}

// Clears the reference first, then frees what it held; null is fine.
template <class T> void FreeAndNil(T *&object) {
    T *old = object;
    object = nullptr;
    if (old)
        old->Free();
}

// A handler called with the sender and no further data: a member function bound
// to its object, or any callable. Empty by default; calling an empty event does nothing.
class TNotifyEvent {
public:
    using Function = std::function<void(TObject *)>;

    TNotifyEvent() = default;
    TNotifyEvent(std::nullptr_t) {}
    template <class C, class B>
    TNotifyEvent(C *object, void (B::*method)(TObject *))
        : FFunction([object, method](TObject *sender) { (object->*method)(sender); }) {}
    explicit TNotifyEvent(Function function) : FFunction(std::move(function)) {}

    explicit operator bool() const { return static_cast<bool>(FFunction); }
    void operator()(TObject *sender) const {
        if (FFunction)
            FFunction(sender);
    }

private:
    Function FFunction;
};

// Owns other components: frees them in reverse order of creation when it is
// destroyed. A component freed earlier leaves its owner's list by itself.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent *AOwner);
    ~TComponent() override;

    virtual void SetName(const std::string &name);
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t tag) { FTag = tag; }

protected:
    // Frees every owned component, newest first.
    void DestroyComponents();

private:
    TComponent *FOwner = nullptr;
    std::string FName;
    intptr_t FTag = 0;
    std::vector<TComponent *> FComponents;
};

} // namespace vcl

#endif
