{ Shared by every script of the shard: the server puts these declarations
  into each script before its own, so scripts that use them name the units
  Basic, Vrel and PrimitiveVrel. }

const
  ShardName = 'Kestrimar';

{ A console line that says which shard speaks. }
procedure Announce(Text: String);
begin
  PrintServerMessage(ShardName + ': ' + Text);
end;
