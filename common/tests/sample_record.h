/*
 * Defines small records, an enumeration and a tagged union whose constexpr descriptions give the
 * schema code their names and members, for the JSON tests to read and write.
 */
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "common/schema.h"

// A record with a field of every kind that the JSON reader knows.
namespace sample {

using namespace common::schema;

enum class Colour { Red, Green, Blue };
constexpr auto describe(Colour) { return enumeration("Colour", "Red", "Green", "Blue"); }

struct Point {
  std::int32_t x = 0;
  std::optional<bool> seen;
  static constexpr auto describe() {
    return record("Point", field("x", &Point::x), field("seen", &Point::seen));
  }
};

struct Sample {
  std::string name;
  std::uint64_t size = 0;
  std::optional<Colour> colour;
  std::vector<Point> points;
  std::map<std::string, std::array<std::uint8_t, 2>> pairs;

  // Only name and size have to be in the input: points and pairs are declared defaulted, and an
  // absent colour reads as null.
  static constexpr auto describe() {
    return record("Sample", field("name", &Sample::name), field("size", &Sample::size),
                  field("colour", &Sample::colour), defaulted("points", &Sample::points),
                  defaulted("pairs", &Sample::pairs));
  }
};

// An internally tagged union, tagged by "kind".
struct Circle {
  std::uint32_t radius = 0;
  static constexpr auto describe() {
    return record("variant Shape::Circle", field("radius", &Circle::radius));
  }
};
struct Dot {
  static constexpr auto describe() { return record("variant Shape::Dot"); }
};
struct Shape {
  std::variant<Circle, Dot> value;
  // Only names are given here, so the tags have to keep the order of the variant's alternatives:
  // circle for Circle, dot for Dot.
  static constexpr auto describe_union() { return tagged_union("Shape", "kind", "circle", "dot"); }
};

}  // namespace sample
