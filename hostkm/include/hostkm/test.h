/*
 * hostkm/test.h - GoogleTest support for tests on the host kernel platform.
 *
 * Derive test fixtures from hostkm::test::KernelTest: each test starts on a freshly reset
 * machine, every violation fails the test where it happens, and at the end of the test leaks,
 * open handles, held locks and a raised IRQL fail it too. The machine is reset again at the end
 * of TearDown, so a fixture that overrides TearDown tears its driver down first and then calls
 * KernelTest::TearDown(); members must not touch the machine in their destructors.
 *
 * To check that something is reported, record the violations instead of failing on them:
 *
 *     hostkm::test::ViolationRecorder recorder;
 *     ... the faulty call ...
 *     EXPECT_TRUE(recorder.Saw(hostkm::ViolationKind::Irql, "DISPATCH_LEVEL"));
 */
#ifndef HOSTKM_TEST_H
#define HOSTKM_TEST_H

#include <hostkm/sim.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostkm::test
{

// The report hook of the test support: every violation is a failure of the running test.
inline void FailRunningTest(const Violation& violation)
{
    if (violation.fatal)
    {
        GTEST_FAIL() << "hostkm " << ViolationKindName(violation.kind)
                     << " violation (the machine stops here): " << violation.message;
    }
    ADD_FAILURE() << "hostkm " << ViolationKindName(violation.kind)
                  << " violation: " << violation.message;
}

class KernelTest : public ::testing::Test
{
protected:
    // The machine is reset before the derived fixture's members are built, so that members may
    // create simulated objects.
    KernelTest()
    {
        Reset();
        m_previousHook = SetReportHook(FailRunningTest);
    }

    void TearDown() override
    {
        CheckEndOfTest();
        Reset();
        SetReportHook(std::move(m_previousHook));
    }

private:
    ReportHook m_previousHook;
};

// Collects the violations reported while it lives, in place of the installed hook.
class ViolationRecorder
{
public:
    ViolationRecorder()
        : m_previousHook(SetReportHook(
              [this](const Violation& violation) { m_violations.push_back(violation); }))
    {
    }

    ~ViolationRecorder() { SetReportHook(std::move(m_previousHook)); }

    ViolationRecorder(const ViolationRecorder&) = delete;
    ViolationRecorder& operator=(const ViolationRecorder&) = delete;

    const std::vector<Violation>& Violations() const { return m_violations; }

    // True when a violation of this kind whose message contains `fragment` was reported.
    bool Saw(ViolationKind kind, const std::string& fragment = std::string()) const
    {
        for (const Violation& violation : m_violations)
        {
            if (violation.kind == kind && violation.message.find(fragment) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    // Every message, one per line, for the failure message of an expectation.
    std::string Summary() const
    {
        std::string text;
        for (const Violation& violation : m_violations)
        {
            text +=
                std::string(ViolationKindName(violation.kind)) + ": " + violation.message + "\n";
        }
        return text.empty() ? "(no violations)" : text;
    }

    void Clear() { m_violations.clear(); }

private:
    ReportHook m_previousHook;
    std::vector<Violation> m_violations;
};

} // namespace hostkm::test

#endif /* HOSTKM_TEST_H */
