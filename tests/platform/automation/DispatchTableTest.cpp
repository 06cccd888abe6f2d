/*
 * Runs one small table of members through two layers: first directly, through name lookup and
 * Invoke, where failures come back as codes, then through the dispatch driver, which turns those
 * codes into exceptions and converts results to the type asked for. Arguments are checked and
 * coerced against each member's declared types before its handler runs, so handlers can read them
 * without checks of their own. Outputs travel through by-reference variants that point at the
 * caller's variables. The driver finds objects through class factories registered by name.
 */
#include "platform/automation/DispatchTable.h"
#include "platform/automation/ClassFactories.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/SafeArray.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zel {
namespace {

// A small instrument-like object: a method with by-value arguments, one with by-reference
// outputs, one that replaces a variant with an array, a read-write and a read-only property,
// and two members that fail.
class TableFixture : public ::testing::Test {
protected:
    // The handlers of "Mode" capture the fixture, so the property and the `mode` field are the
    // same storage and tests can look at either. An object made here must not be used after its
    // fixture is gone.
    std::shared_ptr<DispatchTable> MakeObject()
    {
        return std::make_shared<DispatchTable>(std::vector<DispatchMember>{
            DispatchMember::Method(
                "Scale", 10, {VT_I2, VT_R4}, VT_R4,
                [](const std::vector<Variant>& a) { return Variant(a[0].GetI2() * a[1].GetR4()); }),
            DispatchMember::Method("GetLimits", 11, {VT_I2, VT_BYREF | VT_R4, VT_BYREF | VT_R4},
                                   VT_ERROR,
                                   [](const std::vector<Variant>& a) {
                                       // The outputs depend on the first argument, so a test can
                                       // tell that it arrived: 1 gives -200 and 200.
                                       a[1].WriteThrough(Variant(-100.0f * (a[0].GetI2() + 1)));
                                       a[2].WriteThrough(Variant(100.0f * (a[0].GetI2() + 1)));
                                       return Variant(0); // coerced to VT_ERROR
                                   }),
            DispatchMember::Method("ReadProfile", 12, {VT_I2, VT_BYREF | VT_VARIANT}, VT_ERROR,
                                   [](const std::vector<Variant>& a) {
                                       // The caller's variant is replaced as a whole by a new
                                       // array of five floats. With an argument of 2 they are 0,
                                       // 2, 4, 6 and 8.
                                       SafeArray data(VT_R4, 5);
                                       for (int i = 0; i < 5; ++i) {
                                           data.Data<float>()[i] = float(i * a[0].GetI2());
                                       }
                                       a[1].WriteThrough(Variant(std::move(data)));
                                       return Variant::Error(S_OK);
                                   }),
            DispatchMember::Property(
                "Mode", 1, VT_I4, [this] { return Variant(mode); },
                [this](const Variant& v) { mode = v.GetI4(); }),
            DispatchMember::Property(
                "Serial", 2, VT_UI4, [] { return Variant(std::uint32_t(4711)); }, nullptr),
            DispatchMember::Method("Refuse", 13, {}, VT_ERROR,
                                   [](const std::vector<Variant>&) -> Variant {
                                       // This error carries its own source and code, while "Crash"
                                       // throws a plain C++ exception, so both ways for a handler
                                       // to fail are covered.
                                       throw COleDispatchException("Head is not ready", 0, E_FAIL,
                                                                   "Bench");
                                   }),
            DispatchMember::Method("Crash", 14, {}, VT_EMPTY,
                                   [](const std::vector<Variant>&) -> Variant {
                                       throw std::runtime_error("index out of range");
                                   }),
        });
    }

    std::int32_t mode = 1;
};

TEST_F(TableFixture, NamesAreCaseInsensitive)
{
    auto object = MakeObject();
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames("getlimits", id), S_OK);
    EXPECT_EQ(id, 11);
    EXPECT_EQ(object->GetIDsOfNames("MODE", id), S_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(object->GetIDsOfNames("GetLimit", id), DISP_E_UNKNOWNNAME);
    // A failed lookup overwrites the 1 left by the previous one, so a caller that ignores the
    // result does not go on with a stale id.
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(TableFixture, InvocationFailuresAreReportedWithTheirCodes)
{
    auto object = MakeObject();
    // These two are targets for by-reference arguments; their types differ so that a reference to
    // the wrong one can be passed.
    float f = 0;
    std::int16_t i2 = 0;
    struct Case {
        const char* what;
        DISPID dispid;
        WORD flags;
        std::vector<Variant> args;
        HRESULT hr;
        // This is the zero-based position of the offending argument, compared only for type
        // mismatches.
        unsigned argErr;
    };
    // A put to a property without a setter, and a put to a method, are both reported as member not
    // found: the id exists, but not for that kind of call. By-value arguments may be converted, so
    // text fails only because "wide" is no number, while a reference must match its declared type
    // exactly.
    const Case cases[] = {
        {"no such member", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 0},
        {"too few", 10, DISPATCH_METHOD, {Variant(1)}, DISP_E_BADPARAMCOUNT, 0},
        {"too many",
         10,
         DISPATCH_METHOD,
         {Variant(1), Variant(1), Variant(1)},
         DISP_E_BADPARAMCOUNT,
         0},
        {"text for a number",
         10,
         DISPATCH_METHOD,
         {Variant(1), Variant("wide")},
         DISP_E_TYPEMISMATCH,
         1},
        {"value for a reference",
         11,
         DISPATCH_METHOD,
         {Variant(0), Variant(1.0f), Variant::Ref(&f)},
         DISP_E_TYPEMISMATCH,
         1},
        {"reference of another type",
         11,
         DISPATCH_METHOD,
         {Variant(0), Variant::Ref(&f), Variant::Ref(&i2)},
         DISP_E_TYPEMISMATCH,
         2},
        {"put of a read-only property",
         2,
         DISPATCH_PROPERTYPUT,
         {Variant(1)},
         DISP_E_MEMBERNOTFOUND,
         0},
        {"put without a value", 1, DISPATCH_PROPERTYPUT, {}, DISP_E_BADPARAMCOUNT, 0},
        {"get with an argument", 1, DISPATCH_PROPERTYGET, {Variant(1)}, DISP_E_BADPARAMCOUNT, 0},
        {"put to a method", 10, DISPATCH_PROPERTYPUT, {Variant(1)}, DISP_E_MEMBERNOTFOUND, 0},
    };
    for (const auto& c : cases) {
        // 77 is no valid position in these calls, so a mismatch that failed to report one would be
        // noticed.
        unsigned argErr = 77;
        Variant result;
        EXPECT_EQ(object->Invoke(c.dispid, c.flags, c.args, &result, nullptr, &argErr), c.hr)
            << c.what;
        if (c.hr == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(argErr, c.argErr) << c.what;
        }
    }
}

TEST_F(TableFixture, ServerExceptionsCarryTheServersText)
{
    auto object = MakeObject();
    // The second call reuses this object, so its description must replace the first one.
    ExceptionInfo info;
    EXPECT_EQ(object->Invoke(13, DISPATCH_METHOD, {}, nullptr, &info, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(info.description, "Head is not ready");
    EXPECT_EQ(info.source, "Bench");
    EXPECT_EQ(info.scode, E_FAIL);
    // A standard exception must not escape from Invoke; it is reported like a server's own error,
    // with its what() text as the description.
    EXPECT_EQ(object->Invoke(14, DISPATCH_METHOD, {}, nullptr, &info, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(info.description, "index out of range");
}

// Names that differ only in case count as the same, since lookup ignores case. Equal ids and a
// missing handler are refused as well, and in all three cases the constructor throws.
TEST_F(TableFixture, DuplicateMembersAreRefused)
{
    auto method = [](const std::vector<Variant>&) { return Variant(); };
    EXPECT_THROW(DispatchTable({DispatchMember::Method("A", 1, {}, VT_EMPTY, method),
                                DispatchMember::Method("a", 2, {}, VT_EMPTY, method)}),
                 std::invalid_argument);
    EXPECT_THROW(DispatchTable({DispatchMember::Method("A", 1, {}, VT_EMPTY, method),
                                DispatchMember::Method("B", 1, {}, VT_EMPTY, method)}),
                 std::invalid_argument);
    EXPECT_THROW(DispatchTable({DispatchMember::Method("A", 1, {}, VT_EMPTY, nullptr)}),
                 std::invalid_argument);
}

// The table answers one name of its own, which lists the members as text with one line for each
// and tabs between the fields.
TEST_F(TableFixture, TheStandardMemberListsTheTable)
{
    auto object = MakeObject();
    DISPID dispid = 0;
    ASSERT_EQ(object->GetIDsOfNames("_membertable", dispid), S_OK);
    EXPECT_EQ(dispid, DISPID_MEMBERTABLE);
    Variant text;
    ASSERT_EQ(object->Invoke(dispid, DISPATCH_METHOD, {}, &text, nullptr, nullptr), S_OK);
    // Lines follow the order in which the members were given, not their ids. For methods the last
    // field holds the argument types, so "Refuse" ends with a tab and nothing after it; for
    // properties it says whether they can be read and written.
    EXPECT_EQ(text.GetBstr(),
              "10\tmethod\tScale\tVT_R4\tVT_I2,VT_R4\n"
              "11\tmethod\tGetLimits\tVT_ERROR\tVT_I2,VT_BYREF|VT_R4,VT_BYREF|VT_R4\n"
              "12\tmethod\tReadProfile\tVT_ERROR\tVT_I2,VT_BYREF|VT_VARIANT\n"
              "1\tproperty\tMode\tVT_I4\tget,put\n"
              "2\tproperty\tSerial\tVT_UI4\tget\n"
              "13\tmethod\tRefuse\tVT_ERROR\t\n"
              "14\tmethod\tCrash\tVT_EMPTY\t\n");
    EXPECT_EQ(object->Invoke(dispid, DISPATCH_PROPERTYPUT, {Variant(1)}, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(object->Members().size(), 7u) << "not one of the table's own members";
    auto method = [](const std::vector<Variant>&) { return Variant(); };
    // The standard name is reserved in any case, so a table cannot define a member that would hide
    // it.
    EXPECT_THROW(DispatchTable({DispatchMember::Method("_MemberTable", 1, {}, VT_EMPTY, method)}),
                 std::invalid_argument);
}

TEST_F(TableFixture, DriverBindsByProgIdAndInvokesWithTypedResults)
{
    auto object = MakeObject();
    // The factory holds a shared pointer and hands out this same object, so the driver works on
    // the instance the test created. The binding below uses a lower-case name, which shows that
    // case is ignored here too.
    ClassFactoryRegistration registration("Test.Instrument",
                                          [object](const std::string&) { return object; });
    COleDispatchDriver driver;
    ASSERT_TRUE(driver.CreateDispatch("test.instrument"));

    // By-value arguments are coerced (I4 -> I2, R8 -> R4); the result to the asked type.
    EXPECT_EQ(driver.InvokeHelper(driver.GetIDOfName("Scale"), DISPATCH_METHOD, VT_R4,
                                  {Variant(3), Variant(1.5)}),
              Variant(4.5f));
    // The member still returns 4.5 as VT_R4; the driver then converts it to the requested VT_I2,
    // which gives 4.
    EXPECT_EQ(driver.InvokeHelper(10, DISPATCH_METHOD, VT_I2, {Variant(3), Variant(1.5)}),
              Variant(std::int16_t(4)));

    float start = 0, end = 0;
    const Variant status =
        driver.InvokeHelper(11, DISPATCH_METHOD, VT_ERROR,
                            {Variant(std::int16_t(1)), Variant::Ref(&start), Variant::Ref(&end)});
    EXPECT_EQ(status.GetError(), S_OK);
    EXPECT_EQ(start, -200.0f);
    EXPECT_EQ(end, 200.0f);

    // The variant starts with a one-element array, so a count of 5 shows that the member replaced
    // it through the reference.
    Variant data(SafeArray(VT_R4, 1));
    driver.InvokeHelper(12, DISPATCH_METHOD, VT_ERROR,
                        {Variant(std::int16_t(2)), Variant::Ref(&data)});
    ASSERT_EQ(data.vt(), VT_ARRAY | VT_R4);
    EXPECT_EQ(data.GetArray().Count(), 5u);
    EXPECT_EQ(data.GetArray().Data<float>()[4], 8.0f);

    // The 16-bit value is converted to the property's VT_I4 before it reaches the setter, which
    // stores it in the fixture's `mode`.
    driver.SetProperty(1, VT_I4, Variant(std::int16_t(3)));
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(driver.GetProperty(1, VT_I4), Variant(3));
    EXPECT_EQ(driver.GetProperty(2, VT_UI4), Variant(std::uint32_t(4711)));
}

TEST_F(TableFixture, DriverRaisesAutomationErrors)
{
    // The driver can also be given an object directly, with no registration.
    COleDispatchDriver driver(MakeObject());
    try {
        driver.GetIDOfName("NoSuchThing");
        FAIL() << "no exception";
    } catch (const COleException& e) {
        // Catching the base class covers failures of the call itself; errors raised by the server
        // come as COleDispatchException, which adds the server's own code.
        EXPECT_EQ(e.m_sc, DISP_E_UNKNOWNNAME);
        EXPECT_NE(e.GetErrorText().find("NoSuchThing"), std::string::npos);
    }
    try {
        driver.InvokeHelper(13, DISPATCH_METHOD, VT_ERROR);
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        // m_sc says that the server raised an error, and m_scError holds the code the server gave.
        EXPECT_EQ(e.m_sc, DISP_E_EXCEPTION);
        EXPECT_EQ(e.m_scError, E_FAIL);
        EXPECT_EQ(e.GetErrorText(), "Head is not ready");
    }
    try {
        driver.InvokeHelper(10, DISPATCH_METHOD, VT_R4, {Variant(1), Variant("x")});
        FAIL() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_TYPEMISMATCH);
        // The text counts arguments from one, so the position that Invoke reports as 1 appears
        // here as 2.
        EXPECT_EQ(e.GetErrorText(), "Type mismatch. (argument 2)");
    }
    // A result that cannot take the asked type.
    EXPECT_THROW(
        driver.InvokeHelper(10, DISPATCH_METHOD, VT_ARRAY | VT_R4, {Variant(1), Variant(1)}),
        COleException);

    // A released driver has no object to call, and using it raises an error of its own instead of
    // following a null pointer.
    driver.ReleaseDispatch();
    try {
        driver.InvokeHelper(10, DISPATCH_METHOD, VT_R4, {Variant(1), Variant(1)});
        FAIL() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, CO_E_OBJNOTCONNECTED);
    }
}

TEST_F(TableFixture, CreationFailuresLeaveTheDriverDetached)
{
    // The driver starts out attached, so the null pointer checked below shows that a failed
    // creation also lets go of the previous object.
    COleDispatchDriver driver(MakeObject());
    // Starting from success makes it visible that the failed creation filled this in.
    COleException error(S_OK);
    EXPECT_FALSE(driver.CreateDispatch("No.Such.ProgId", &error));
    EXPECT_EQ(error.m_sc, CO_E_CLASSSTRING);
    EXPECT_EQ(driver.m_lpDispatch, nullptr);

    ClassFactoryRegistration failing(
        "Test.Failing", [](const std::string&) -> std::shared_ptr<IDispatch> {
            // An exception thrown by a factory does not leave CreateDispatch; it comes back as
            // false, with its code and text copied into `error`.
            throw COleException(CO_E_SERVER_EXEC_FAILURE, "bench did not start");
        });
    EXPECT_FALSE(driver.CreateDispatch("Test.Failing", &error));
    EXPECT_EQ(error.m_sc, CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(error.GetErrorText(), "bench did not start");
}

TEST_F(TableFixture, ReleaseDropsTheDriversReference)
{
    std::weak_ptr<DispatchTable> watch;
    {
        auto object = MakeObject();
        watch = object;
        COleDispatchDriver driver;
        // Moving the pointer in leaves the driver as the sole owner. The object therefore lives
        // until ReleaseDispatch and must be gone right after it, while the driver itself still
        // exists.
        driver.AttachDispatch(std::move(object));
        EXPECT_FALSE(watch.expired());
        driver.ReleaseDispatch();
        EXPECT_TRUE(watch.expired());
    }
}

} // namespace
} // namespace zel
