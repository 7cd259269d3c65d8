{ Runs after every step a player takes: PARAMETER1 is the player's index.
  It runs for every step of every player, so keep it short; the demo shard
  does nothing here. }
uses Basic, Vrel, PrimitiveVrel;

begin
end.
