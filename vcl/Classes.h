#pragma once
// The base of the window-class layer: objects, components that own other
// components, event handlers, the layer's exception class and string lists.
//
// The layer is a thin set of window classes over Qt Widgets, shaped like the
// classic form/control libraries: each control is a handle on its Qt widget,
// which holds the control's state.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vcl {

class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

// An event handler; it receives the object that raised the event.
using TNotifyEvent = std::function<void(TObject* sender)>;

// The layer's exception class: what it raises, and what the application
// object shows when an exception reaches it.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A list index outside 0 .. Count-1.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// Runs an event handler with the sender. Whatever the handler throws is shown
// by the application object's exception display and goes no further, so no
// exception ever reaches Qt's event loop. An empty handler does nothing.
void InvokeHandler(const TNotifyEvent& handler, TObject* sender) noexcept;

// Runs work the same way: any exception is shown and swallowed.
void InvokeGuarded(const std::function<void()>& work) noexcept;

// Shows the exception that is being handled (call from a catch block only).
void ShowCurrentException() noexcept;

// A component may own other components; an owner destroys what it owns, last
// created first, when it goes.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const;
    // The owned component called name, or null.
    TComponent* FindComponent(const std::string& name) const;

    std::string Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

protected:
    // Destroys the owned components now, last created first.
    void DestroyComponents();

private:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::string name_;
};

// An ordered list of 8-bit strings.
class TStrings : public TObject {
public:
    virtual int Count() const = 0;
    // String index; EStringListError outside 0 .. Count-1.
    virtual std::string Get(int index) const = 0;
    // Replaces string index; EStringListError outside 0 .. Count-1.
    virtual void Put(int index, const std::string& text) = 0;
    // Puts a string before index (Count(): at the end); EStringListError
    // outside 0 .. Count.
    virtual void Insert(int index, const std::string& text) = 0;
    // Appends a string and returns its index.
    int Add(const std::string& text);
    virtual void Delete(int index) = 0;
    virtual void Exchange(int index1, int index2) = 0;
    virtual void Clear() = 0;

    // All strings, in order.
    virtual std::vector<std::string> ToVector() const;

protected:
    // Throws EStringListError unless 0 <= index < Count().
    void CheckIndex(int index) const;
};

// A list of strings held in memory; it never sorts by itself.
class TStringList : public TStrings {
public:
    TStringList() = default;
    explicit TStringList(std::vector<std::string> strings) : strings_(std::move(strings)) {}

    int Count() const override { return static_cast<int>(strings_.size()); }
    std::string Get(int index) const override;
    void Put(int index, const std::string& text) override;
    void Insert(int index, const std::string& text) override;
    void Delete(int index) override;
    void Exchange(int index1, int index2) override;
    void Clear() override { strings_.clear(); }

private:
    std::vector<std::string> strings_;
};

}  // namespace vcl
