// When an event or the lock of the worker cannot be created, the frame stays
// usable and every scan reports failure. The kernel calls are interposed here:
// this program's definitions win over libwinkernel's, which they forward to.
#include "DetectFixture.h"

#include <OlvaneDouble.h>

#include <dlfcn.h>

namespace {

// Which creation of an event or lock fails (1-based, in creation order); 0: none.
int failCreation = 0;
int creations = 0;

bool FailThisOne() {
    return ++creations == failCreation;
}

template <class F> F Next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" HANDLE CreateEventA(void *attributes, BOOL manualReset, BOOL initialState,
                               const char *name) {
    if (FailThisOne())
        return nullptr;
    using Fn = HANDLE (*)(void *, BOOL, BOOL, const char *);
    static const Fn next = Next<Fn>("CreateEventA");
    return next(attributes, manualReset, initialState, name);
}

extern "C" HANDLE CreateMutexA(void *attributes, BOOL initialOwner, const char *name) {
    if (FailThisOne())
        return nullptr;
    using Fn = HANDLE (*)(void *, BOOL, const char *);
    static const Fn next = Next<Fn>("CreateMutexA");
    return next(attributes, initialOwner, name);
}

namespace {

class DegradedTest : public DetectFrameFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        olvane_double::Reset();
        creations = 0;
        failCreation = GetParam();
        DetectFrameFixture::SetUp();
        failCreation = 0;
    }
};

TEST_P(DegradedTest, EveryScanReportsFailureAfterItsBegin) {
    frame->RedetectButton->Click();
    EXPECT_EQ(begun, 1);
    EXPECT_TRUE(Scanning()) << "the report comes from the message loop, after the begin";
    frame->RedetectButton->Click(); // before the report: merged, as a set event would be
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(completed, 0);
    EXPECT_TRUE(Idle());
    frame->RedetectButton->Click();
    ASSERT_TRUE(WaitReports(2));
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(olvane_double::Calls().empty()) << "no scan without the worker's handles";
    EXPECT_TRUE(Items().empty());
}

// ScanEvent, StopEvent, ListLock in their order of creation.
INSTANTIATE_TEST_SUITE_P(EachHandle, DegradedTest, ::testing::Values(1, 2, 3));

} // namespace
