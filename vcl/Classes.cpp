/*
 * Implements component ownership and a string list with bounds checks. A component registers with
 * its owner when it is built and unregisters when it is destroyed. Every change to a TStrings
 * passes its index checks first and then goes through the virtual Update. ShowCurrentException
 * rethrows the exception being handled and sends it to the application's exception display.
 */
#include "vcl/Classes.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "vcl/Forms.h"

namespace vcl {

void ShowCurrentException() noexcept
{
    try {
        // A bare throw rethrows the exception being handled, so the catch clauses below can sort
        // it by type.
        throw;
    } catch (const std::exception& e) {
        Application->ShowException(e);
    } catch (...) {
        // An exception of any other type is shown as one without a message.
        Application->ShowException(Exception(""));
    }
}

// ---------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : owner_(owner)
{
    if (owner_)
        owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    // Owned components go first, while this one is still registered with its owner.
    DestroyComponents();
    if (owner_)
        std::erase(owner_->components_, this);
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    // If two owned components have the same name, the one created earlier is found.
    const auto found = std::find_if(components_.begin(), components_.end(),
                                    [&name](const TComponent* component) { return component->Name() == name; });
    return found == components_.end() ? nullptr : *found;
}

void TComponent::DestroyComponents()
{
    // Each component takes itself off the list as it goes.
    while (!components_.empty())
        delete components_.back();
}

// ---------------------------------------------------------------------------

void TStrings::CheckIndex(int index, int end) const
{
    // end is Count for access and Count+1 for Insert. With 3 strings, Insert(3) appends, while
    // Get(3) throws and changes nothing.
    if (index < 0 || index >= end)
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::string TStrings::Get(int index) const
{
    CheckIndex(index, Count());
    return strings_[index];
}

void TStrings::Put(int index, const std::string& text)
{
    CheckIndex(index, Count());
    Update(Change::Put, index, index, [&] { strings_[index] = text; });
}

void TStrings::Insert(int index, const std::string& text)
{
    CheckIndex(index, Count() + 1);
    Update(Change::Insert, index, index, [&] { strings_.insert(strings_.begin() + index, text); });
}

int TStrings::Add(const std::string& text)
{
    Insert(Count(), text);
    return Count() - 1;
}

void TStrings::Delete(int index)
{
    CheckIndex(index, Count());
    Update(Change::Delete, index, index, [&] { strings_.erase(strings_.begin() + index); });
}

void TStrings::Exchange(int index1, int index2)
{
    CheckIndex(index1, Count());
    CheckIndex(index2, Count());
    // Exchanging an index with itself passes both checks and leaves the list as it was.
    Update(Change::Exchange, index1, index2, [&] { std::swap(strings_[index1], strings_[index2]); });
}

void TStrings::Clear()
{
    // Clear has no index to check, so it passes 0, 0, and it works on an empty list too.
    Update(Change::Clear, 0, 0, [&] { strings_.clear(); });
}

// The base list has no view to tell, so it only applies the change.
void TStrings::Update(Change, int, int, const std::function<void()>& apply) { apply(); }

}  // namespace vcl
