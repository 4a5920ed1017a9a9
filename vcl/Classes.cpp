#include "vcl/Classes.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "vcl/Forms.h"

namespace vcl {

void ShowCurrentException() noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        Application->ShowException(e);
    } catch (...) {
        // An exception of any other type is shown as one without a message.
        Application->ShowException(Exception(""));
    }
}

void InvokeGuarded(const std::function<void()>& work) noexcept
{
    try {
        work();
    } catch (...) {
        ShowCurrentException();
    }
}

void InvokeHandler(const TNotifyEvent& handler, TObject* sender) noexcept
{
    if (!handler)
        return;
    InvokeGuarded([&] { handler(sender); });
}

// ---------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : owner_(owner)
{
    if (owner_)
        owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    if (owner_) {
        auto& siblings = owner_->components_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

TComponent* TComponent::Components(int index) const
{
    if (index < 0 || index >= ComponentCount())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    for (TComponent* component : components_)
        if (component->Name() == name)
            return component;
    return nullptr;
}

void TComponent::DestroyComponents()
{
    // Each component takes itself off the list as it goes.
    while (!components_.empty())
        delete components_.back();
}

// ---------------------------------------------------------------------------

std::vector<std::string> TStrings::ToVector() const
{
    std::vector<std::string> strings;
    strings.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        strings.push_back(Get(i));
    return strings;
}

int TStrings::Add(const std::string& text)
{
    Insert(Count(), text);
    return Count() - 1;
}

void TStrings::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::string TStringList::Get(int index) const
{
    CheckIndex(index);
    return strings_[static_cast<std::size_t>(index)];
}

void TStringList::Put(int index, const std::string& text)
{
    CheckIndex(index);
    strings_[static_cast<std::size_t>(index)] = text;
}

void TStringList::Insert(int index, const std::string& text)
{
    if (index != Count())
        CheckIndex(index);
    strings_.insert(strings_.begin() + index, text);
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    strings_.erase(strings_.begin() + index);
}

void TStringList::Exchange(int index1, int index2)
{
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(strings_[static_cast<std::size_t>(index1)], strings_[static_cast<std::size_t>(index2)]);
}

}  // namespace vcl
