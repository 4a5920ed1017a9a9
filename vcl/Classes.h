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
#include <type_traits>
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

// What the layer raises, and what the application object shows when an
// exception reaches it.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A list index outside 0 .. Count-1.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// Shows the exception that is being handled with the application object's
// exception display (call from a catch block only).
void ShowCurrentException() noexcept;

// Runs an event handler; an empty one does nothing. Whatever the handler
// throws is shown and goes no further, so no exception reaches Qt's event loop.
template <class... Args>
void InvokeHandler(const std::function<void(Args...)>& handler, std::type_identity_t<Args>... args) noexcept
{
    try {
        if (handler)
            handler(args...);
    } catch (...) {
        ShowCurrentException();
    }
}

// A component may own other components; an owner destroys what it owns, last
// created first, when it goes.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(index); }
    // The owned component called name, or null.
    TComponent* FindComponent(const std::string& name) const;

    std::string Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

protected:
    // Destroys the owned components now, last created first.
    void DestroyComponents();

private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
    std::string name_;
};

// An ordered list of 8-bit strings; it never sorts by itself. An index
// outside 0 .. Count-1 (for Insert, 0 .. Count) raises EStringListError and
// changes nothing.
class TStrings : public TObject {
public:
    TStrings() = default;
    explicit TStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {}

    int Count() const { return static_cast<int>(strings_.size()); }
    std::string Get(int index) const;
    void Put(int index, const std::string& text);
    // Puts a string before index (Count(): at the end).
    void Insert(int index, const std::string& text);
    // Appends a string and returns its index.
    int Add(const std::string& text);
    void Delete(int index);
    void Exchange(int index1, int index2);
    void Clear();

    // All strings, in order.
    const std::vector<std::string>& ToVector() const { return strings_; }

protected:
    enum class Change { Put, Insert, Delete, Exchange, Clear };
    // Makes a change that has passed the index checks by calling apply. A
    // list whose strings are shown tells its view around the call.
    virtual void Update(Change change, int index1, int index2, const std::function<void()>& apply);

private:
    void CheckIndex(int index, int end) const;

    std::vector<std::string> strings_;
};

// The layer's string lists all live in memory.
using TStringList = TStrings;

}  // namespace vcl
