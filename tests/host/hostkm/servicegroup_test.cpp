/*
 * servicegroup_test.cpp - PortCls's service groups: every member is serviced, and members that
 * join or leave while the group is being serviced.
 */
#include <hostkm/pcadapter.h>
#include <hostkm/test.h>

#include <functional>
#include <string>

namespace
{

using namespace hostkm;

// A member that records its services in a shared log, and whether it is still alive.
class Member final : public IServiceSink
{
public:
    Member(char name, std::string* log) : m_name(name), m_log(log) {}

    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override
    {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        EXPECT_GT(m_refs, 0u) << m_name << " released once too often";
        return --m_refs;
    }
    STDMETHODIMP_(void) RequestService() override
    {
        EXPECT_GT(m_refs, 0u) << m_name << " serviced after its last reference went";
        *m_log += m_name;
        if (onService)
        {
            auto action = std::move(onService); // once
            action();
        }
    }

    ULONG Refs() const { return m_refs; }
    std::function<void()> onService;

private:
    char m_name;
    std::string* m_log;
    ULONG m_refs = 1; // the test's own
};

class ServiceGroupTest : public test::KernelTest
{
public: // the cases' actions reach the members and the group
    // A new group of a, b and c.
    void NewGroup()
    {
        ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
        for (Member* member : {&a, &b, &c})
        {
            ASSERT_EQ(group->AddMember(member), STATUS_SUCCESS);
        }
    }
    void TearDown() override
    {
        if (group)
        {
            group->Release();
        }
        test::KernelTest::TearDown();
    }

    std::string log;
    Member a{'a', &log}, b{'b', &log}, c{'c', &log}, d{'d', &log};
    PSERVICEGROUP group = nullptr;
};

// A round goes through the members as they were when it began; the next round sees the change.
// A member that leaves stays referenced until the round that still services it has ended.
TEST_F(ServiceGroupTest, MembersThatJoinOrLeaveDuringARoundCountFromTheNextRound)
{
    struct Case
    {
        const char* name;
        std::function<void(ServiceGroupTest&)> arrange; // sets a member's action
        const char* firstRound;
        const char* secondRound;
    };
    const Case cases[] = {
        {"a member leaves in its own service",
         [](ServiceGroupTest& t) {
             t.b.onService = [&t] {
                 t.group->RemoveMember(&t.b);
                 EXPECT_EQ(t.b.Refs(), 2u) << "the round still holds b";
             };
         },
         "abc", "ac"},
        {"a member removes a later one",
         [](ServiceGroupTest& t) { t.a.onService = [&t] { t.group->RemoveMember(&t.c); }; },
         "abc", "ab"},
        {"a member adds another",
         [](ServiceGroupTest& t) { t.a.onService = [&t] { t.group->AddMember(&t.d); }; },
         "abc", "abcd"},
        {"a member leaves and joins again",
         [](ServiceGroupTest& t) {
             t.a.onService = [&t] {
                 t.group->RemoveMember(&t.a);
                 t.group->AddMember(&t.a);
             };
         },
         "abc", "bca"},
        {"a member requests service of the group again",
         [](ServiceGroupTest& t) {
             t.b.onService = [&t] {
                 t.group->RemoveMember(&t.a);
                 t.group->RequestService();
             };
         },
         "abbcc", "bc"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        NewGroup();
        test.arrange(*this);
        log.clear();
        group->RequestService();
        EXPECT_EQ(log, test.firstRound);
        log.clear();
        group->RequestService();
        EXPECT_EQ(log, test.secondRound);
        for (Member* member : {&a, &b, &c, &d})
        {
            group->RemoveMember(member);
            group->RemoveMember(member); // no longer a member: nothing happens
            EXPECT_EQ(member->Refs(), 1u);
            member->onService = nullptr;
        }
        group->Release();
        group = nullptr;
    }
}

// A member whose service releases the group's last reference: the round ends on what it holds,
// and every member's reference goes with the group.
TEST_F(ServiceGroupTest, AMemberMayReleaseTheGroupWhileItIsServiced)
{
    NewGroup();
    a.onService = [this] {
        group->Release();
        group = nullptr;
    };
    group->RequestService();
    EXPECT_EQ(log, "abc");
    EXPECT_EQ(a.Refs(), 1u);
    EXPECT_EQ(b.Refs(), 1u);
    EXPECT_EQ(c.Refs(), 1u);
}

} // namespace
