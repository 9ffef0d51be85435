// Objects, components with owners, notification events and string lists.
//
// Lifetime: create components with Create<T>(owner) so that AfterConstruction
// runs once the most-derived constructor has finished; destroy them with
// Free()/FreeAndNil (or let the owner do it), so that BeforeDestruction runs
// while the whole object still exists. A plain delete skips BeforeDestruction.
#ifndef VCL_CLASSES_H
#define VCL_CLASSES_H

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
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

// Deleter for std::unique_ptr that goes through Free().
struct TFreeDeleter {
    void operator()(TObject *object) const {
        if (object)
            object->Free();
    }
};

// A handler bound to an object: called with the sender, no further data.
// Copyable; empty by default; calling an empty event does nothing. Two events
// compare equal when they bind the same member function to the same object
// (or are copies of one another).
class TNotifyEvent {
public:
    using Function = std::function<void(TObject *)>;

    TNotifyEvent() = default;
    TNotifyEvent(std::nullptr_t) {}
    template <class C, class B> TNotifyEvent(C *object, void (B::*method)(TObject *)) {
        static_assert(sizeof(method) <= sizeof(FCode), "member pointer too large");
        FFunction = [object, method](TObject *sender) { (object->*method)(sender); };
        FData = object;
        std::memcpy(FCode.data(), &method, sizeof(method));
    }
    // A free callable; it gets an identity of its own that copies share.
    explicit TNotifyEvent(Function function);

    explicit operator bool() const { return static_cast<bool>(FFunction); }
    bool Assigned() const { return static_cast<bool>(FFunction); }
    const void *Data() const { return FData; }
    void operator()(TObject *sender) const {
        if (FFunction)
            FFunction(sender);
    }
    friend bool operator==(const TNotifyEvent &a, const TNotifyEvent &b) {
        return a.Assigned() == b.Assigned() && a.FData == b.FData && a.FCode == b.FCode;
    }

private:
    Function FFunction;
    const void *FData = nullptr;
    std::array<unsigned char, 2 * sizeof(void *)> FCode{};
    std::shared_ptr<const int> FIdentity;
};

class TPersistent : public TObject {};

// Owns other components: frees them in reverse order of creation when it is
// destroyed. A component freed earlier leaves its owner's list by itself.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent *AOwner);
    ~TComponent() override;

    TComponent *Owner() const { return FOwner; }
    const std::string &Name() const { return FName; }
    virtual void SetName(const std::string &name);
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t tag) { FTag = tag; }

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent *Components(int index) const { return FComponents.at(index); }
    // First owned component with this name (exact match), or null.
    TComponent *FindComponent(const std::string &name) const;

    // Frees every owned component, newest first.
    void DestroyComponents();

private:
    void InsertComponent(TComponent *component);
    void RemoveComponent(TComponent *component);

    TComponent *FOwner = nullptr;
    std::string FName;
    intptr_t FTag = 0;
    std::vector<TComponent *> FComponents;
};

// A list of 8-bit strings, as combo boxes expose their items.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual int Add(const std::string &text) = 0; // index where it landed
    virtual void Clear() = 0;
    virtual void Delete(int index) = 0;
    virtual int Count() const = 0;
    virtual std::string Strings(int index) const = 0; // out of range: empty
    std::string operator[](int index) const { return Strings(index); }
    int IndexOf(const std::string &text) const; // exact match, -1 if none
};

} // namespace vcl

#endif
