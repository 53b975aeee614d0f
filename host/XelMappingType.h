// The mapping types of the visualization layer and the notification a material sends on change.
#pragma once

// How a mapping operator turns vertices into texture coordinates. The fixed underlying type makes
// every int a valid value of the enumeration: an operator may hold a value outside 0 to 8, which
// its computation then treats as "no rule".
enum XelMappingType : int
{
  PlanarMapping = 0,            // s, t = x, y of the vertex in mapping space
  SphericalMapping = 1,         // longitude and elevation arcs about the mapping-space origin
  CylindricalMapping = 2,       // cylinder side about the z axis, with planar caps
  CubicMapping = 3,             // planar projection onto the cube face the normal selects
  NormalProjectionMapping = 4,  // planar projection along the vertices' average normal
  AdaptiveMapping = 5,          // as 4, through the frame of the normal's sector
  SignedPlanarMapping = 6,      // planar, mirrored when the first normal points down
  ExplicitUVMapping = 7,        // the caller's own UV pairs
  OpenCylindricalMapping = 8    // cylinder side everywhere, no caps
};

// What a material announces to its host.
enum XelMaterialNotificationType
{
  XelMaterialChanged = 1  // a parameter of the material (or of its mapping operator) changed
};
