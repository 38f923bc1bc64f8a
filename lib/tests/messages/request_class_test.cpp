// The table that sorts request types into library, device and backend requests, checked against
// the request union of the schema.
#include <gtest/gtest.h>

#include "messages/request_class.h"
#include "request_generated.h"

namespace {

using zq::RequestBody;
using zq::RequestClass;

TEST(RequestClasses, EverySchemaTypeIsInExactlyOneClass)
{
    for (const RequestBody type : zq::EnumValuesRequestBody()) {
        if (type == RequestBody::NONE)
            continue;
        size_t rows = 0;
        for (const auto& [listed, requestClass] : zq::REQUEST_CLASSES)
            rows += listed == type && requestClass != RequestClass::None;
        EXPECT_EQ(rows, 1u) << zq::EnumNameRequestBody(type) << " must be listed once";
    }
    for (const auto& [listed, requestClass] : zq::REQUEST_CLASSES) {
        EXPECT_GT(listed, RequestBody::NONE) << "a row names a type the schema does not have";
        EXPECT_LE(listed, RequestBody::MAX) << "a row names a type the schema does not have";
    }
}

} // namespace
